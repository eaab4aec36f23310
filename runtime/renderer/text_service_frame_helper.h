// The per-frame pieces of the renderer's text service. TextServiceFrameHelper is a frame's text
// checker: the text typed into the frame's editable elements goes, word by word, to the text
// service (its first language's word breaks), and every word no dictionary accepts comes back as a
// spelling mark with the service's suggestions. It asks its embedder before each check, and goes
// with its frame. FrameworkFrameDelegate is the framework's delegate of the engine's frame settings
// helper: as each document commits, it gives the frame a text-service helper when the document's
// settings turn the text service on, and takes it away when they turn it off. Render thread only.
#ifndef BRONTILE_RUNTIME_RENDERER_TEXT_SERVICE_FRAME_HELPER_H_
#define BRONTILE_RUNTIME_RENDERER_TEXT_SERVICE_FRAME_HELPER_H_

#include <memory>
#include <set>
#include <string>

#include "engine/renderer/frame_settings_helper.h"
#include "engine/renderer/render_frame.h"
#include "engine/renderer/text_check.h"
#include "runtime/renderer/text_service.h"

namespace runtime {

class TextServiceFrameHelper : public engine::RenderFrameObserver, public engine::TextCheckClient {
 public:
  // Made for `frame` (owned by it) and made its text-check client; the frame's helper when it has
  // one already; null without a frame or a service.
  static TextServiceFrameHelper* Create(engine::RenderFrame* frame, TextService* service,
                                        TextServiceEmbedder* embedder);
  static TextServiceFrameHelper* FromFrame(const engine::RenderFrame* frame);
  // The frames checked by `service` forget their spelling marks on any of `words`.
  static void ForgetMarksOfWords(const TextService* service, const std::set<std::string>& words);
  // Takes the helper off its frame (and its place as the frame's checker) and deletes it.
  void Detach();

  // engine::TextCheckClient: answered at once. Cancelled when the embedder says no.
  void RequestCheckingOfText(const std::u16string& text,
                             std::unique_ptr<engine::TextCheckCompletion> completion) override;
  // engine::RenderFrameObserver:
  void OnFrameDestroyed() override { Detach(); }

 private:
  TextServiceFrameHelper(engine::RenderFrame* frame, TextService* service, TextServiceEmbedder* embedder);
  ~TextServiceFrameHelper() override;

  engine::RenderFrame* const frame_;
  TextService* const service_;
  TextServiceEmbedder* const embedder_;
};

class FrameworkFrameDelegate : public engine::FrameSettingsHelper::Delegate {
 public:
  // Neither is owned; both outlive the frames.
  FrameworkFrameDelegate(TextService* service, TextServiceEmbedder* embedder)
      : service_(service), embedder_(embedder) {}

  void OnDocumentSettings(engine::RenderFrame* frame, const engine::PagePreferencesRecord& settings) override;

 private:
  TextService* const service_;
  TextServiceEmbedder* const embedder_;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_RENDERER_TEXT_SERVICE_FRAME_HELPER_H_
