#pragma once
// The update slots on a thread in the simulator's floating-point state: the scoring slot's
// conversions over their edge cases under four x87 control words, and the telemetry slot with
// every x87 register in use. Results are read from the object's record; the caller's word, its
// exception flags and its registers are read back after each call.
#include "host/interface.h"

// `object` is a started plug-in object of the real library whose sender sends nothing.
// Prints one line as each word is done ("x87 word=... after=... flags=... LAP/BEHIND/BEST
// ..."), then one for the telemetry call with the registers full ("x87stack exact=... kept=...
// flags=..."), so that a slot which ends the process under an unmasked exception still leaves
// the earlier results behind.
void MeasureX87State(InternalsPluginV3* object);
