// Entry of the operations dashboard's script (admin/admin.js).
import { startDashboard } from "./dashboard";

// The hosts' access rules guard the dashboard at its own address only. Served under any other
// spelling of it (encoded, with dot segments, doubled slashes), the page goes there and does nothing
// else, so the rule that applies there decides.
const ownAddress = "/admin/";
if (location.pathname === ownAddress) startDashboard();
else location.replace(ownAddress);
