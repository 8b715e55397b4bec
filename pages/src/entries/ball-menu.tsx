import { Placeholder } from "../lib/Placeholder";
import { mountPage } from "../lib/mount";

mountPage(<Placeholder title="Schnellaktionen" text="Die Schnellaktionen werden vorbereitet …" />);
