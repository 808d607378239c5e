#pragma once
// The plug-in object the simulator drives through its 28 slots.
#include "interface.h"
#include "../transport/plugin_state.h"

class ExampleInternalsPlugin : public InternalsPluginV3 {
public:
    // [host thread] stops and releases whatever is still running or open, then frees the
    // storage when bit 0 of flags is set. The host calls it through `delete`.
    void* DeletingDestructor(uint32_t flags) override;
    // [host thread] runs shut-down again.
    void Destroy() override;
    // [host thread] the library's one info object.
    PluginObjectInfo* GetInfo() override;
    uint32_t Slot03() override { return 0; }
    void* Slot04(uint32_t) override { return nullptr; }
    void* Slot05(uint32_t) override { return nullptr; }

    // [host thread, once, no update overlaps] preferences, then the transport.
    void Startup() override;
    // [host thread] stops the sender, closes the sockets, releases the socket library once.
    void Shutdown() override;
    void Slot08() override {}
    void Slot09() override {}
    bool Slot10() override { return true; }
    void Slot11(uint32_t) override {}
    bool Slot12() override { return false; }
    void Slot13(uint32_t) override {}
    bool Slot14() override { return false; }
    void Slot15(float) override {}
    void Slot16() override {}
    void Slot17() override {}
    bool Slot18(uint32_t, uint32_t) override { return false; }
    bool Slot19(uint32_t) override { return false; }
    bool Slot20() override { return true; }
    void Slot21(uint32_t) override {}
    void Slot22() override {}
    void Slot23() override {}
    // [any host thread] copies telemetry into the record under the record lock; allocates
    // nothing, logs nothing. The host record is read during the call only. Waits at most for
    // another update or for the sender's copy of the record, never for a send or the log. Uses
    // no floating-point instruction: the caller's x87 control word and registers are neither
    // read nor changed, and a signalling NaN is copied as it is.
    void UpdateTelemetry(const void* hostTelemetry) override;
    void Slot25(uint32_t) override {}
    // [any host thread] copies scoring into the record under the record lock, waiting as the
    // telemetry update does. Its conversions are integer arithmetic on the floats' bits: the
    // same results whatever x87 control word the caller has, and no floating-point exception.
    void UpdateScoring(const void* hostScoring) override;
    bool Slot27(uint32_t) override { return false; }

    PluginState state;
};

// Storage zero-filled, dispatch pointer set; null when no storage can be had.
ExampleInternalsPlugin* CreatePluginObject();
