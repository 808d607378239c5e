#include "transport.h"

#include "../host/plugin_state.h"

void StartTransport(PluginState&) {}
void StopTransport(PluginState&) {}
unsigned long RunSender(PluginState&) { return 0; }
void ReleaseTransport(PluginState&) {}
