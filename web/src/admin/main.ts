// Entry of the operations dashboard's script (admin/admin.js).
import { startDashboard } from "./dashboard";

startDashboard();
