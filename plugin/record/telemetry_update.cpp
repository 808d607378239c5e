#include "telemetry_update.h"

void CopyTelemetry(TelemetryRecord&, const uint8_t*) {}
