#include "scoring_update.h"

void CopyScoring(TelemetryRecord&, const uint8_t*, const uint8_t*) {}
