// The options an application gives for a page's web content (the `pagePreferences` dictionary of
// a window or view), kept per page: attached to the page as user data, filled from the options
// (and filled again when they are replaced), turned into switches of the page's renderer command
// line, and summed up in a last-preferences value that the page object hands to script. Browser
// main thread only.
//
// Option keys are the field names below; `transparentBackground` and `pageBackgroundColor` fill
// the background colour, over the window's own colour that a page window leaves on the options as
// a hidden value under kWindowBackgroundColorKey; `contentsType` ("webview") marks a guest page.
#ifndef BRONTILE_RUNTIME_BROWSER_WEB_PREFERENCES_H_
#define BRONTILE_RUNTIME_BROWSER_WEB_PREFERENCES_H_

#include <cstdint>
#include <map>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "base/files/file_path.h"
#include "base/supports_user_data.h"
#include "engine/browser/page_contents.h"
#include "engine/common/page_preferences.h"
#include "runtime/common/script_dictionary.h"
#include "runtime/common/variant_value.h"

namespace runtime {

// Image animation policies.
// The hidden key of the window's background colour on a page's options (a colour string).
inline constexpr char kWindowBackgroundColorKey[] = "backgroundColor";

inline constexpr int32_t kImageAnimationPolicyAnimate = 0;
inline constexpr int32_t kImageAnimationPolicyAnimateOnce = 1;
inline constexpr int32_t kImageAnimationPolicyNoAnimation = 2;

class WebPreferences : public base::SupportsUserData::Data {
 public:
  // Attaches a new record to `page` (which owns it from then on; a record it had is replaced) and
  // fills it from `options`.
  static WebPreferences* Attach(engine::PageContents* page, const ScriptDictionary& options);
  WebPreferences(const WebPreferences&) = delete;
  WebPreferences& operator=(const WebPreferences&) = delete;
  ~WebPreferences() override;

  // The page's record; null for a null page or one without a record.
  static WebPreferences* FromPage(const engine::PageContents* page);
  // Every live record, in creation order.
  static const std::vector<WebPreferences*>& instances();
  // The page of the first record whose page's main frame runs in the renderer with that id; null
  // when there is none.
  static engine::PageContents* FindPageForRendererProcess(int32_t renderer_id);

  // A guest page's embedding page, looked up when the record is made (null once it is gone): its
  // owner window decides whether the guest starts hidden and its record whether it renders
  // offscreen.
  void SetEmbedderPageGetter(std::function<const engine::PageContents*()> getter) {
    embedder_page_ = std::move(getter);
  }

  // Resets every option field to its default and reads `options`; the last preferences are
  // rebuilt.
  void Merge(const ScriptDictionary& options);
  // The switches and arguments of a renderer started for the page (`sub_frame`: for one of its
  // sub-frames); the last preferences are rebuilt.
  void AppendRendererSwitches(base::CommandLine* command_line, bool sub_frame);
  // "animate", "animateOnce" or "noAnimation"; false, the policy unchanged, for anything else.
  bool ParseImageAnimationPolicy(const std::string& text);
  bool GetDialogSuppressionLabel(std::string* out) const;
  bool GetPageScriptFile(base::FilePath* out) const;
  // Whether the page's renderer gets the sandbox: the explicit choice, or none of the runtime
  // options set.
  bool EffectiveSandbox() const;
  // Writes the options into the engine's preferences record of the page, after the engine's own
  // defaults; `renderer_setting` receives the page's renderer flag.
  void OverridePagePreferences(engine::PagePreferencesRecord* record, bool* renderer_setting) const;

  engine::PageContents* page() const { return page_; }
  const VariantValue& last_preferences() const { return last_preferences_; }

  // The fields, named as their option keys.
  bool allowPlugins = false;
  bool rendererEngineSwitch = false;
  bool runtimeIntegration = false;
  bool runtimeIntegrationInSubFrames = false;
  bool runtimeIntegrationInWorkers = false;
  bool fullscreenWithoutWindowResize = false;
  bool extraPageBindings = false;
  std::optional<bool> sandboxRenderer;
  bool isolatedScriptWorld = true;
  bool engineFlagA = true;
  bool engineFlagB = true;
  bool engineFlagC = true;
  bool engineFlagD = true;
  bool rendererFlagA = true;
  bool renderViewHookOnEvent = false;
  bool engineFlagE = true;
  bool engineFlagF = false;
  bool renderOffscreen = false;
  bool pageRendererFlag = false;
  int32_t engineModeA = 0;
  std::map<std::string, std::u16string> fontFamilies;
  std::optional<int32_t> fontSize;
  std::optional<int32_t> monospaceFontSize;
  std::optional<int32_t> minFontSize;
  std::optional<std::string> textEncoding;
  bool is_guest_contents = false;
  std::vector<std::string> rendererArguments;
  std::vector<std::string> rendererSwitches;
  std::optional<std::string> engineSwitchValueA;
  std::optional<std::string> engineSwitchValueB;
  bool blockNewWindows = false;
  bool suppressDialogs = false;
  bool offerDialogSuppression = false;
  std::optional<std::string> dialogSuppressionLabel;
  bool stopOwnerForwarding = false;
  std::optional<uint32_t> pageBackgroundColor;
  int32_t image_animation_policy = kImageAnimationPolicyAnimate;
  std::optional<base::FilePath> pageScriptFile;
  int32_t rendererModeA = 0;
  bool rendererFlagB = true;
  // Whether text typed into the page's editable elements goes to the renderer's text service
  // (its spelling dictionaries); option "textService".
  bool textService = true;

 private:
  std::function<const engine::PageContents*()> embedder_page_;
  explicit WebPreferences(engine::PageContents* page);
  void Reset();
  void RebuildLastPreferences();

  engine::PageContents* page_;
  VariantValue last_preferences_;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_WEB_PREFERENCES_H_
