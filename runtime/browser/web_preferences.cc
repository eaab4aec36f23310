#include "runtime/browser/web_preferences.h"

#include <algorithm>
#include <memory>

#include "base/logging.h"
#include "runtime/common/renderer_switches.h"
#include "runtime/browser/window/native_window.h"
#include "runtime/browser/window/owner_window_link.h"
#include "runtime/common/color_string.h"
#include "runtime/common/dictionary_access.h"
#include "runtime/common/engine_util_module.h"
#include "runtime/common/value_converters.h"

namespace runtime {
namespace {

// Only the address matters.
constexpr char kWebPreferencesKey = 0;

constexpr char kGuestContentsType[] = "webview";

// The value names of the two enumerated options, sorted.
constexpr EnumTableEntry kEngineModeNames[] = {{"default", 0}, {"eager", 1}, {"lazy", 2}};
static_assert(IsSortedEnumTable(kEngineModeNames));
constexpr EnumTableEntry kRendererModeNames[] = {{"default", 0}, {"full", 1}, {"minimal", 2}, {"none", 3}};
static_assert(IsSortedEnumTable(kRendererModeNames));

std::vector<WebPreferences*>& Instances() {
  static auto* instances = new std::vector<WebPreferences*>();
  return *instances;
}

// A bool option read into a field that keeps its default when the option is absent or not a bool.
void ReadBool(const ScriptDictionary& options, DictionaryKey key, bool* field) {
  ScriptDictionaryGet(options, key, field);
}

template <typename T>
void ReadOptional(const ScriptDictionary& options, DictionaryKey key, std::optional<T>* field) {
  T value{};
  if (ScriptDictionaryGet(options, key, &value)) *field = std::move(value);
}

}  // namespace

WebPreferences* WebPreferences::Attach(engine::PageContents* page, const ScriptDictionary& options) {
  auto record = std::unique_ptr<WebPreferences>(new WebPreferences(page));
  WebPreferences* raw = record.get();
  page->SetUserData(&kWebPreferencesKey, std::move(record));
  raw->Merge(options);
  return raw;
}

WebPreferences::WebPreferences(engine::PageContents* page) : page_(page) { Instances().push_back(this); }

WebPreferences::~WebPreferences() {
  std::vector<WebPreferences*>& instances = Instances();
  instances.erase(std::remove(instances.begin(), instances.end(), this), instances.end());
}

WebPreferences* WebPreferences::FromPage(const engine::PageContents* page) {
  if (!page) return nullptr;
  return static_cast<WebPreferences*>(page->GetUserData(&kWebPreferencesKey));
}

const std::vector<WebPreferences*>& WebPreferences::instances() { return Instances(); }

engine::PageContents* WebPreferences::FindPageForRendererProcess(int32_t renderer_id) {
  for (WebPreferences* record : Instances()) {
    engine::PageContents* page = record->page_;
    // Every frame of a page runs in the page's one renderer, the main frame's before it commits.
    engine::RendererHost* renderer = page->main_frame() ? page->main_frame()->renderer() : page->renderer();
    if (renderer && renderer->id() == renderer_id) return page;
  }
  return nullptr;
}

void WebPreferences::OverridePagePreferences(engine::PagePreferencesRecord* record, bool* renderer_setting) const {
  record->settings.switch_001 = engineFlagA;
  record->settings.switch_002 = engineFlagB;
  record->settings.switch_003 = engineFlagC;
  record->settings.switch_006 = engineFlagE;
  record->settings.switch_033 = engineFlagF;
  record->settings.switch_004 = engineFlagD;
  record->settings.switch_005 = engineFlagD;
  record->settings.number_06 = image_animation_policy;
  record->settings.number_05 = engineModeA;
  *renderer_setting = pageRendererFlag;

  if (!fontFamilies.empty()) {
    const std::pair<const char*, engine::PagePreferencesRecord::FontFamilyMap*> kFamilies[] = {
        {"standard", &record->settings.standard_font_family_map}, {"serif", &record->settings.serif_font_family_map},
        {"sansSerif", &record->settings.sans_serif_font_family_map}, {"monospace", &record->settings.monospace_font_family_map},
        {"cursive", &record->settings.cursive_font_family_map},   {"fantasy", &record->settings.fantasy_font_family_map},
        {"math", &record->settings.math_font_family_map}};
    for (const auto& [generic, map] : kFamilies) {
      auto it = fontFamilies.find(generic);
      if (it != fontFamilies.end()) map->Set(engine::kCommonScriptCode, it->second);
    }
  }
  if (fontSize) record->settings.number_01 = *fontSize;
  if (monospaceFontSize) record->settings.number_02 = *monospaceFontSize;
  if (minFontSize) record->settings.number_03 = *minFontSize;
  if (textEncoding) record->settings.text_01 = *textEncoding;

  record->useIsolatedWorld = isolatedScriptWorld;
  record->isWebView = is_guest_contents;
  // A page whose owner window is hidden, or shown but minimized, starts hidden; a guest page asks
  // its embedder's window, and renders offscreen as its embedder does.
  const engine::PageContents* embedder = embedder_page_ ? embedder_page_() : nullptr;
  NativeWindow* owner = OwnerWindowLink::GetOwnerWindow(embedder ? embedder : page_);
  record->startsHidden = owner && (!owner->IsVisible() || owner->IsMinimized());
  record->offscreen = renderOffscreen;
  if (const WebPreferences* embedder_preferences = embedder ? FromPage(embedder) : nullptr)
    record->offscreen = embedder_preferences->renderOffscreen;
  record->runtimeIntegration = runtimeIntegration;
  record->runtimeInWorkers = runtimeIntegrationInWorkers;
  record->runtimeInSubframes = runtimeIntegrationInSubFrames;
  record->rendererFlagB = rendererFlagB;
  record->pluginsEnabled = allowPlugins;
  record->rendererFlagA = rendererFlagA;
  record->extraPageBindings = extraPageBindings;
  record->rendererModeA = rendererModeA;
  record->textServiceEnabled = textService;
}

void WebPreferences::Reset() {
  allowPlugins = rendererEngineSwitch = runtimeIntegration = runtimeIntegrationInSubFrames = false;
  runtimeIntegrationInWorkers = fullscreenWithoutWindowResize = extraPageBindings = false;
  sandboxRenderer.reset();
  isolatedScriptWorld = engineFlagA = engineFlagB = engineFlagC = engineFlagD = rendererFlagA = true;
  renderViewHookOnEvent = false;
  engineFlagE = true;
  engineFlagF = renderOffscreen = pageRendererFlag = false;
  engineModeA = 0;
  fontFamilies.clear();
  fontSize.reset();
  monospaceFontSize.reset();
  minFontSize.reset();
  textEncoding.reset();
  is_guest_contents = false;
  rendererArguments.clear();
  rendererSwitches.clear();
  engineSwitchValueA.reset();
  engineSwitchValueB.reset();
  blockNewWindows = suppressDialogs = offerDialogSuppression = false;
  dialogSuppressionLabel.reset();
  stopOwnerForwarding = false;
  pageBackgroundColor.reset();
  image_animation_policy = kImageAnimationPolicyAnimate;
  pageScriptFile.reset();
  rendererModeA = 0;
  rendererFlagB = true;
  textService = true;
}

void WebPreferences::Merge(const ScriptDictionary& options) {
  Reset();
  ReadBool(options, "allowPlugins", &allowPlugins);
  ReadBool(options, "rendererEngineSwitch", &rendererEngineSwitch);
  ReadBool(options, "runtimeIntegration", &runtimeIntegration);
  ReadBool(options, "runtimeIntegrationInSubFrames", &runtimeIntegrationInSubFrames);
  ReadBool(options, "runtimeIntegrationInWorkers", &runtimeIntegrationInWorkers);
  ReadBool(options, "fullscreenWithoutWindowResize", &fullscreenWithoutWindowResize);
  ReadBool(options, "extraPageBindings", &extraPageBindings);
  ReadOptional(options, "sandboxRenderer", &sandboxRenderer);
  ReadBool(options, "isolatedScriptWorld", &isolatedScriptWorld);
  ReadBool(options, "engineFlagA", &engineFlagA);
  ReadBool(options, "engineFlagB", &engineFlagB);
  ReadBool(options, "engineFlagC", &engineFlagC);
  ReadBool(options, "engineFlagD", &engineFlagD);
  ReadBool(options, "rendererFlagA", &rendererFlagA);
  ReadBool(options, "renderViewHookOnEvent", &renderViewHookOnEvent);
  ReadBool(options, "engineFlagE", &engineFlagE);
  // Without an answer of its own, engineFlagF follows engineFlagE switched off.
  if (!ScriptDictionaryGet(options, "engineFlagF", &engineFlagF) && !engineFlagE) engineFlagF = true;
  ReadBool(options, "renderOffscreen", &renderOffscreen);
  ReadBool(options, "pageRendererFlag", &pageRendererFlag);
  ScriptDictionaryGetEnum(options, "engineModeA", kEngineModeNames, &engineModeA);
  ScriptDictionaryGet(options, "fontFamilies", &fontFamilies);
  ReadOptional(options, "fontSize", &fontSize);
  ReadOptional(options, "monospaceFontSize", &monospaceFontSize);
  ReadOptional(options, "minFontSize", &minFontSize);
  ReadOptional(options, "textEncoding", &textEncoding);
  ScriptDictionaryGet(options, "rendererArguments", &rendererArguments);
  ScriptDictionaryGet(options, "rendererSwitches", &rendererSwitches);
  ReadBool(options, "blockNewWindows", &blockNewWindows);
  ReadBool(options, "suppressDialogs", &suppressDialogs);
  ReadBool(options, "offerDialogSuppression", &offerDialogSuppression);
  ReadBool(options, "textService", &textService);

  // The window's colour (a hidden value its page window leaves on the preferences) comes first;
  // the page's own transparency flag and colour string, in that order, win over it.
  if (!options.object().IsEmpty()) {
    v8::Isolate* isolate = options.isolate();
    v8::Local<v8::Value> window_colour =
        GetHiddenValue(isolate, options.object(), StringToScript(isolate, kWindowBackgroundColorKey));
    std::string text;
    if (!window_colour.IsEmpty() && window_colour->IsString() &&
        ScriptConverter<std::string>::FromScript(options.isolate(), window_colour, &text))
      pageBackgroundColor = ParseColorString(text);
  }
  bool transparent = false;
  if (ScriptDictionaryGet(options, "transparentBackground", &transparent) && transparent) pageBackgroundColor = 0;
  std::string colour;
  if (ScriptDictionaryGet(options, "pageBackgroundColor", &colour)) pageBackgroundColor = ParseColorString(colour);

  ReadOptional(options, "dialogSuppressionLabel", &dialogSuppressionLabel);
  ReadBool(options, "stopOwnerForwarding", &stopOwnerForwarding);
  ReadOptional(options, "engineSwitchValueA", &engineSwitchValueA);
  ReadOptional(options, "engineSwitchValueB", &engineSwitchValueB);

  std::u16string script_file;
  if (ScriptDictionaryGet(options, "pageScriptFile", &script_file)) {
    base::FilePath path = base::FilePath::FromUtf16(script_file);
    if (path.IsAbsolute())
      pageScriptFile = path;
    else
      LOG(ERROR) << "pageScriptFile must be an absolute path";
  }

  std::string contents_type;
  is_guest_contents = ScriptDictionaryGet(options, "contentsType", &contents_type) && contents_type == kGuestContentsType;
  // A guest page's options come from its embedder's content: they choose nothing on a renderer's
  // command line.
  if (is_guest_contents) {
    rendererArguments.clear();
    rendererSwitches.clear();
    engineSwitchValueA.reset();
    engineSwitchValueB.reset();
  }

  ScriptDictionaryGetEnum(options, "rendererModeA", kRendererModeNames, &rendererModeA);
  ReadBool(options, "rendererFlagB", &rendererFlagB);
  RebuildLastPreferences();
}

bool WebPreferences::EffectiveSandbox() const {
  if (sandboxRenderer) return *sandboxRenderer;
  return !runtimeIntegration && !runtimeIntegrationInWorkers;
}

void WebPreferences::AppendRendererSwitches(base::CommandLine* command_line, bool sub_frame) {
  if (rendererEngineSwitch) command_line->AppendSwitch(kRendererEngineSwitch);
  if ((sub_frame && !runtimeIntegrationInSubFrames) || EffectiveSandbox()) {
    command_line->AppendSwitch(kSandboxedRendererSwitch);
  } else if (!command_line->HasSwitch(kSandboxedRendererSwitch)) {
    command_line->AppendSwitch(kNoSandboxSwitch);
    command_line->AppendSwitch(kNoLaunchHelperSwitch);
  }
  for (const std::string& argument : rendererArguments)
    if (!argument.empty()) command_line->AppendArg(argument);
  for (const std::string& name : rendererSwitches)
    if (!name.empty()) command_line->AppendSwitch(name);
  if (engineSwitchValueA) command_line->AppendSwitch(kEngineValueSwitchA, *engineSwitchValueA);
  if (engineSwitchValueB) command_line->AppendSwitch(kEngineValueSwitchB, *engineSwitchValueB);
  if (runtimeIntegrationInWorkers) command_line->AppendSwitch(kRuntimeInWorkersSwitch);
  RebuildLastPreferences();
}

void WebPreferences::RebuildLastPreferences() {
  VariantValue::Dict last;
  last["runtimeIntegration"] = VariantValue(runtimeIntegration);
  last["runtimeIntegrationInSubFrames"] = VariantValue(runtimeIntegrationInSubFrames);
  last["sandboxRenderer"] = VariantValue(EffectiveSandbox());
  last["isolatedScriptWorld"] = VariantValue(isolatedScriptWorld);
  last["engineFlagA"] = VariantValue(engineFlagA);
  last["rendererFlagA"] = VariantValue(rendererFlagA);
  last["extraPageBindings"] = VariantValue(extraPageBindings);
  last["blockNewWindows"] = VariantValue(blockNewWindows);
  last["engineFlagE"] = VariantValue(engineFlagE);
  last["engineFlagF"] = VariantValue(engineFlagF);
  last["rendererEngineSwitch"] = VariantValue(rendererEngineSwitch);
  last["engineSwitchValueA"] = VariantValue(engineSwitchValueA.value_or(std::string()));
  last_preferences_ = VariantValue(std::move(last));
}

bool WebPreferences::ParseImageAnimationPolicy(const std::string& text) {
  if (text == "animate")
    image_animation_policy = kImageAnimationPolicyAnimate;
  else if (text == "animateOnce")
    image_animation_policy = kImageAnimationPolicyAnimateOnce;
  else if (text == "noAnimation")
    image_animation_policy = kImageAnimationPolicyNoAnimation;
  else
    return false;
  return true;
}

bool WebPreferences::GetDialogSuppressionLabel(std::string* out) const {
  if (!dialogSuppressionLabel) return false;
  *out = *dialogSuppressionLabel;
  return true;
}

bool WebPreferences::GetPageScriptFile(base::FilePath* out) const {
  if (!pageScriptFile) return false;
  *out = *pageScriptFile;
  return true;
}

}  // namespace runtime
