import "@fontsource-variable/inter";
import { Placeholder } from "../lib/Placeholder";
import { mountPage } from "../lib/mount";

mountPage(<Placeholder title="Diver" text="Die Startseite wird geladen …" />);
