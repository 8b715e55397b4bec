// The mascot's style sheet, generated from its mood table by the build.
declare module "virtual:mascot.css";
