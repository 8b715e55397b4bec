import { BallPage } from "../ball/BallPage";
import { mountPage } from "../lib/mount";

mountPage(<BallPage />);
