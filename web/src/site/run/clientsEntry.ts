// Entry of /clients/clients.js, a classic script at the end of the guide page's body.
import { showPublishedDownloads } from "../../landing/downloads";
import { addCopyButtons } from "./clients";

addCopyButtons(document);
showPublishedDownloads(document);
