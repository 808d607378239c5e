#pragma once
// The simulator's plug-in interface classes, as the plug-in implements them.
//
// MSVC gives a virtual destructor ONE table entry (the scalar deleting destructor: thiscall,
// one flags word, returns this; bit 0 set frees the storage). g++ would give it two, shifting
// every slot after it. So no class here has a virtual destructor: slot 0 is an ordinary
// virtual function with the MSVC deleting destructor's signature, and the host's `delete`
// lands in it.
//
// Every virtual function has its own name: MSVC groups overloads of one name in reverse
// order, g++ keeps declaration order; distinct names make both compilers agree slot by slot.
// Slots whose host meaning the plug-in does not use are named by their position.
#include <cstdint>

#include "abi.h"

class PluginObject;

// [library] eight slots; the host reads them, calls create, and never frees the info object.
class PluginObjectInfo {
public:
    virtual void* DeletingDestructor(uint32_t flags) = 0;  // slot 0
    virtual const char* GetName() const = 0;                // slot 1
    virtual const char* GetFullName() const = 0;            // slot 2
    virtual const char* GetDescription() const = 0;         // slot 3
    virtual uint32_t GetType() const = 0;                   // slot 4
    virtual const char* GetSubType() const = 0;             // slot 5
    virtual uint32_t GetVersion() const = 0;                // slot 6
    virtual void* Create() const = 0;                       // slot 7
};

// [host thread] slots 0 to 5 of every plug-in object.
class PluginObject {
public:
    virtual void* DeletingDestructor(uint32_t flags) = 0;  // slot 0
    virtual void Destroy() = 0;                              // slot 1
    virtual PluginObjectInfo* GetInfo() = 0;                 // slot 2
    virtual uint32_t Slot03() = 0;                           // slot 3
    virtual void* Slot04(uint32_t) = 0;                      // slot 4
    virtual void* Slot05(uint32_t) = 0;                      // slot 5
};

class InternalsPlugin : public PluginObject {
public:
    virtual void Startup() = 0;                              // slot 6
    virtual void Shutdown() = 0;                             // slot 7
    virtual void Slot08() = 0;
    virtual void Slot09() = 0;
    virtual bool Slot10() = 0;
    virtual void Slot11(uint32_t) = 0;
    virtual bool Slot12() = 0;
    virtual void Slot13(uint32_t) = 0;
    virtual bool Slot14() = 0;
    virtual void Slot15(float) = 0;
    virtual void Slot16() = 0;
    virtual void Slot17() = 0;
    virtual bool Slot18(uint32_t, uint32_t) = 0;
    virtual bool Slot19(uint32_t) = 0;
    virtual bool Slot20() = 0;
    virtual void Slot21(uint32_t) = 0;
    virtual void Slot22() = 0;
    virtual void Slot23() = 0;
    virtual void UpdateTelemetry(const void* hostTelemetry) = 0;  // slot 24
};

class InternalsPluginV2 : public InternalsPlugin {
public:
    virtual void Slot25(uint32_t) = 0;
    virtual void UpdateScoring(const void* hostScoring) = 0;  // slot 26
};

class InternalsPluginV3 : public InternalsPluginV2 {
public:
    virtual bool Slot27(uint32_t) = 0;
};
