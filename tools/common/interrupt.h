#pragma once
// Ctrl+C and Ctrl+Break end the desk tools' loops instead of the process, so that they can
// finish as they would at the end of a run (the simulated host unloads the plug-in first).

void CatchInterrupts();
bool Interrupted();
