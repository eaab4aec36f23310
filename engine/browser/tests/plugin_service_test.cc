// The plugin service's records: the engine client's registrations taken once, internal plugins in
// the order asked, and the lookup by path that a crashed plugin's page event uses.
#include "engine/browser/plugin_service.h"

#include <gtest/gtest.h>

#include "engine/main/engine_client.h"

namespace engine {
namespace {

// Offers one plugin each time it is asked and counts the askings, so a second request would show
// both in calls and in the number of records.
class RegisteringClient : public EngineClientBase {
 public:
  void AddPlugins(std::vector<PluginRegistration>* plugins) override {
    ++calls;
    PluginRegistration registration;
    registration.name = u"Registered";
    registration.version = u"1.0";
    registration.path = base::FilePath("shared-path");
    registration.mime_types.emplace_back("application/x-registered", "reg", u"Registered documents");
    plugins->push_back(registration);
  }
  int calls = 0;
};

// Sets just the name and the path. The path is what tells records apart: two with the same path
// are one plugin, whatever their names.
PluginInfo Internal(const std::u16string& name, const std::string& path) {
  PluginInfo info;
  info.name = name;
  info.path = base::FilePath(path);
  return info;
}

TEST(PluginServiceTest, RegistrationsAreTakenOnceAndInternalPluginsComeFirst) {
  RegisteringClient client;
  // The client is a local, so the earlier global one is put back as soon as Init has run.
  EngineClientBase* previous = GetEngineClient();
  SetEngineClient(&client);
  PluginService* service = PluginService::GetInstance();
  service->Init();
  service->Init();
  SetEngineClient(previous);
  EXPECT_EQ(client.calls, 1);
  ASSERT_EQ(service->registered_plugins().size(), 1u);
  const PluginInfo& registered = service->registered_plugins()[0];
  EXPECT_EQ(registered.name, u"Registered");
  EXPECT_EQ(registered.version, u"1.0");
  // The client set no type, so this value is filled in by the service.
  EXPECT_EQ(registered.type, 1);
  ASSERT_EQ(registered.mime_types.size(), 1u);
  EXPECT_EQ(registered.mime_types[0].file_extensions, std::vector<std::string>{"reg"});

  // The flag true puts a record at the front, false at the end: A, then B in front, gives B, A.
  // The third call reuses path "a", so the list stays at two.
  service->RegisterInternalPlugin(Internal(u"A", "a"), false);
  service->RegisterInternalPlugin(Internal(u"B", "b"), true);
  service->RegisterInternalPlugin(Internal(u"A again", "a"), false);
  ASSERT_EQ(service->internal_plugins().size(), 2u);
  EXPECT_EQ(service->internal_plugins()[0].name, u"B");
  EXPECT_EQ(service->internal_plugins()[1].name, u"A again") << "a later record of a path replaces the earlier";

  EXPECT_EQ(service->GetPluginInfoByPath(base::FilePath("shared-path"))->name, u"Registered");
  // An internal record hides a registered one with the same path; unregistering it uncovers the
  // registered one, which was never removed.
  service->RegisterInternalPlugin(Internal(u"Internal", "shared-path"), true);
  EXPECT_EQ(service->GetPluginInfoByPath(base::FilePath("shared-path"))->name, u"Internal");
  service->UnregisterInternalPlugin(base::FilePath("shared-path"));
  EXPECT_EQ(service->GetPluginInfoByPath(base::FilePath("shared-path"))->name, u"Registered");
  EXPECT_FALSE(service->GetPluginInfoByPath(base::FilePath("unknown")).has_value());
}

}  // namespace
}  // namespace engine
