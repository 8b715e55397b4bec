import "@fontsource-variable/inter";
import { mountPage } from "../lib/mount";
import { RingPage } from "../ring/RingPage";

mountPage(<RingPage />);
