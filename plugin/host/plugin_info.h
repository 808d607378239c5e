#pragma once
#include "interface.h"

extern const char pluginName[];  // "CorvantisPlugin - 2015.01.08"

class InternalsPluginInfo : public PluginObjectInfo {
public:
    InternalsPluginInfo();
    // Static object: nothing to free, whatever the flags say.
    void* DeletingDestructor(uint32_t flags) override;
    const char* GetName() const override;
    const char* GetFullName() const override;
    const char* GetDescription() const override;
    uint32_t GetType() const override;
    const char* GetSubType() const override;
    uint32_t GetVersion() const override;
    void* Create() const override;

private:
    char fullName[64];
};

// The single info object, built while the library loads.
extern InternalsPluginInfo pluginInfo;
