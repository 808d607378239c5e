// The plug-in object's constant slots and its zero-filled creation, called directly. The
// binary interface itself is proven from the MSVC-ABI host (e2e/test_binary_interface.py).
#include <gtest/gtest.h>

#include "host/example_plugin.h"
#include "host/plugin_info.h"

TEST(PluginObject, CreateGivesZeroFilledStorageBehindTheDispatchPointer) {
    ExampleInternalsPlugin* object = CreatePluginObject();
    ASSERT_NE(object, nullptr);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(object);
    for (size_t i = sizeof(void*); i < sizeof(ExampleInternalsPlugin); i++)
        ASSERT_EQ(bytes[i], 0) << "byte " << i;
    object->DeletingDestructor(1);
}

TEST(PluginObject, InfoSlotIsTheLibrarysInfoObject) {
    ExampleInternalsPlugin* object = CreatePluginObject();
    EXPECT_EQ(object->GetInfo(), &pluginInfo);
    object->DeletingDestructor(1);
}
