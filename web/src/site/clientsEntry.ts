// Entry of /clients/clients.js, a classic script at the end of the guide page's body.
import { addCopyButtons } from "./clients";

addCopyButtons(document);
