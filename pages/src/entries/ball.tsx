import { Placeholder } from "../lib/Placeholder";
import { mountPage } from "../lib/mount";

mountPage(<Placeholder title="Ball" text="Der Ball wird vorbereitet …" />);
