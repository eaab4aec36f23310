// BrowserHooks: the switches of a child process's command line and the preferences of its pages.
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/command_line.h"
#include "base/crash_keys.h"
#include "base/environment.h"
#include "base/logging.h"
#include "base/path_service.h"
#include "base/strings/utf.h"
#include "base/threading/scoped_blocking_call.h"
#include "engine/browser/extension_registry.h"
#include "engine/browser/page_contents.h"
#include "engine/browser/process_security_policy.h"
#include "engine/browser/renderer_host.h"
#include "engine/browser/prefs/pref_service.h"
#include "engine/browser/spellcheck/spell_check_service.h"
#include "engine/main/process_types.h"
#include "platform/desktop/desktop_theme.h"
#include "platform/shell/app_shell.h"
#include "runtime/browser/app_lifetime.h"
#include "runtime/browser/browser_hooks.h"
#include "runtime/browser/default_fonts.h"
#include "runtime/browser/web_preferences.h"
#include "runtime/common/child_process_switches.h"
#include "runtime/renderer/text_service.h"
#include "runtime/startup/path_provider.h"
#include "runtime/startup/process_logging.h"

namespace runtime {
namespace {

// Characters, not bytes: a path is never cut inside a character.
constexpr size_t kCrashKeyCapacity = 256;

// The absolute form with every link and "." or ".." resolved; for a path that does not exist, as
// far as it does.
std::filesystem::path CanonicalPath(const base::FilePath& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path.ToStd(), error);
  if (error) absolute = path.ToStd();
  std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, error);
  return error ? absolute.lexically_normal() : canonical;
}

std::string JoinList(const std::vector<std::string>& items) {
  std::string joined;
  for (const std::string& item : items) {
    if (!joined.empty()) joined.push_back(kSwitchListSeparator);
    joined += item;
  }
  return joined;
}

// Only this program may be started as a child. The comparison is exact: Linux file names are
// case-sensitive, so a name differing in letter case is another program.
void CheckChildExecutable(const base::CommandLine& command_line) {
  base::ScopedBlockingCall blocking(base::SourceLocation::Current(), base::BlockingType::MAY_BLOCK);
  base::FilePath child_executable;
  if (!base::PathService::Get(engine::kChildProcessExecutableKey, &child_executable)) __builtin_trap();
  const std::filesystem::path expected = CanonicalPath(child_executable);
  const std::filesystem::path program = CanonicalPath(command_line.GetProgram());
  base::SetCrashKeyValue(kChildExecutableCrashKey, base::Utf8Prefix(expected.string(), kCrashKeyCapacity));
  base::SetCrashKeyValue(kChildProgramCrashKey, base::Utf8Prefix(program.string(), kCrashKeyCapacity));
  if (expected != program) __builtin_trap();
  base::ClearCrashKeyValue(kChildExecutableCrashKey);
  base::ClearCrashKeyValue(kChildProgramCrashKey);
}

}  // namespace

std::vector<std::string> GetSessionSpellingLanguages(const engine::BrowserContext* context) {
  const engine::PrefService* prefs = context ? context->GetPrefs() : nullptr;
  if (!prefs || !prefs->GetBoolean(engine::kSpellcheckEnabledPref)) return {};
  std::vector<std::string> languages;
  for (const Json::Value& code : prefs->GetList(engine::kSpellcheckLanguagesPref)) {
    // A code with the list's separator in it would split into others.
    if (code.isString() && code.asString().find(kSwitchListSeparator) == std::string::npos)
      languages.push_back(code.asString());
  }
  return languages;
}

base::FilePath GetSessionDictionaryFolder(const engine::BrowserContext* context) {
  return context && !context->IsOffTheRecord() ? context->path() : base::FilePath();
}

void AppendSpellingSwitches(const engine::BrowserContext* context, base::CommandLine* command_line) {
  const std::vector<std::string> languages = GetSessionSpellingLanguages(context);
  if (languages.empty()) return;
  command_line->AppendSwitch(kSpellingLanguagesSwitch, JoinList(languages));
  if (base::FilePath folder = GetSessionDictionaryFolder(context); !folder.empty())
    command_line->AppendSwitchPath(kSpellingDictionaryDirSwitch, folder);
}

base::FilePath BrowserHooks::GetLogFilePathHook(const base::CommandLine& command_line) {
  return GetLogFilePath(command_line);
}

void BrowserHooks::AppendChildProcessSwitches(base::CommandLine* command_line, int32_t child_process_id) {
  CheckChildExecutable(*command_line);
  const std::string process_type = command_line->GetSwitchValue(engine::kProcessTypeSwitch);

  if (process_type != engine::kReservedProcessType) {
    base::FilePath user_data;
    if (base::PathService::Get(DIR_USER_DATA, &user_data)) command_line->AppendSwitchPath(kUserDataDirSwitch, user_data);
  }
  // Children log as the browser does, whichever way it was asked (its switch, its variable or the
  // application's own switch, none of which a child has by itself): to the same place, a browser
  // that logs to a file has its children add to that file, and at the level the user gave.
  const base::CommandLine& browser_line = *base::CommandLine::ForCurrentProcess();
  const uint32_t destination = DetermineLoggingDestination(browser_line, /*pre_init=*/false);
  if (destination & base::LOG_TO_FILE) {
    if (!command_line->HasSwitch(kLogFileSwitch)) {
      command_line->AppendSwitch(kEnableLoggingSwitch, browser_line.GetSwitchValue(kEnableLoggingSwitch));
      command_line->AppendSwitchPath(kLogFileSwitch, GetLogFilePathHook(browser_line));
    }
  } else if (destination != base::LOG_NONE && !command_line->HasSwitch(kEnableLoggingSwitch)) {
    command_line->AppendSwitch(kEnableLoggingSwitch, RequestedLogging(browser_line).value_or(std::string()));
  }
  if (const int level = base::GetMinLogLevel();
      LogLevelGiven(browser_line) && level >= 0 && level <= 3 && !command_line->HasSwitch(kLogLevelSwitch))
    command_line->AppendSwitch(kLogLevelSwitch, std::to_string(level));

  const bool is_renderer = process_type == engine::kRendererProcessType;
  if (is_renderer || process_type == engine::kUtilityProcessType) {
    const base::CommandLine* browser_command_line = base::CommandLine::ForCurrentProcess();
    for (const char* name : kCopiedSwitchNames) {
      if (browser_command_line->HasSwitch(name))
        command_line->AppendSwitch(name, browser_command_line->GetSwitchValue(name));
    }
    if (!is_renderer || engine::RendererHost::FromId(child_process_id)) {
      const std::vector<std::string> origins = engine::ProcessSecurityPolicy::GetInstance()->GetSecureOriginAllowlist();
      if (!origins.empty()) command_line->AppendSwitch(kSecureOriginsSwitch, JoinList(origins));
    }
  }
  // Once crash reporting started, every child reports its crashes to the browser's crash handler.
  if (const std::string socket = GetChildCrashHandlerSocket(); !socket.empty())
    command_line->AppendSwitch(kCrashHandlerSocketSwitch, socket);
  if (!is_renderer) return;

  std::u16string app_user_model_id;
  AppLifetime* lifetime = GetAppLifetime();
  platform::AppShell* shell = lifetime ? lifetime->GetAppShell() : nullptr;
  if (shell && shell->GetExplicitAppUserModelId(&app_user_model_id))
    command_line->AppendSwitch(kAppUserModelIdSwitch, base::Utf16ToUtf8(app_user_model_id));
  if (delegate_) command_line->AppendSwitchPath(kAppPathSwitch, delegate_->GetAppPath());
  if (base::GetEnv(kRendererStacksVariable).has_value()) command_line->AppendSwitch(kRendererStacksSwitch);

  engine::PageContents* page = GetPendingPage(child_process_id);
  if (!page) page = WebPreferences::FindPageForRendererProcess(child_process_id);
  // The host takes its page's context only once launched: until then the page tells.
  engine::RendererHost* host = engine::RendererHost::FromId(child_process_id);
  engine::BrowserContext* context = host ? host->browser_context() : nullptr;
  if (!context && page) context = page->browser_context();
  engine::ExtensionProcessMap* extension_processes = engine::ExtensionProcessMap::Get(context);
  if (extension_processes && extension_processes->Contains(child_process_id))
    command_line->AppendSwitch(kExtensionProcessSwitch);
  if (WebPreferences* preferences = WebPreferences::FromPage(page))
    preferences->AppendRendererSwitches(command_line, IsSubFrameProcess(child_process_id));
  AppendSpellingSwitches(context, command_line);
}

void BrowserHooks::OverridePagePreferences(engine::PageContents* page, engine::PagePreferencesRecord* preferences) {
  // What every page of an application gets.
  for (bool* setting : {&preferences->settings.switch_034, &preferences->settings.switch_035,
                        &preferences->settings.switch_036, &preferences->settings.switch_037,
                        &preferences->settings.switch_038, &preferences->settings.switch_039,
                        &preferences->settings.switch_040, &preferences->settings.switch_041,
                        &preferences->settings.switch_042, &preferences->settings.switch_043,
                        &preferences->settings.switch_046, &preferences->settings.switch_047})
    *setting = true;
  // A file dropped on an application's window is the application's to handle, not a navigation.
  preferences->settings.switch_045 = false;
  preferences->settings.ratio_01 = 1.0f;
  preferences->deviceScaleAdjustment = 1.0f;
  // Our pages keep no renderer-level preference record yet: its one setting starts cleared, the
  // page's options may set it, and it goes nowhere.
  bool renderer_setting = false;
  // The pages' theme: nativeTheme.colorSource forces it, else the desktop's choice.
  preferences->settings.number_11 = platform::DesktopTheme::Web().ShouldUseDarkColorsWithoutAsking() ? 0 : 1;
  FillDefaultFontFamilies(preferences);
  if (const WebPreferences* web_preferences = WebPreferences::FromPage(page))
    web_preferences->OverridePagePreferences(preferences, &renderer_setting);
}

}  // namespace runtime
