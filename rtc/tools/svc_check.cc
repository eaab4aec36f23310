// svc_check MODE: codes 60 superframes of a moving picture in a scalability mode with libaom, the
// layer ids and the buffers each frame references and refreshes taken from the mode's layering
// scheme; then, for every decode target, drops the frames its template marks not present, decodes
// the rest with dav1d and prints one line per decode target:
//   MODE TARGET KEPT DECODED ERRORS
// ERRORS counts decoding failures, pictures that differ from those of the whole stream, and
// frames no template of the mode's structure describes. The spatial layers of a simulcast mode are
// independent streams: each is coded by an encoder and decoded by a decoder of its own.
// `svc_check --list` prints the modes it can code. Exits 1 when a decode target has errors, 2 on
// bad use.
#include <aom/aom_encoder.h>
#include <aom/aomcx.h>
#include <dav1d/dav1d.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "rtc/svc/frame_dependency_structure.h"
#include "rtc/svc/layering_scheme.h"

namespace {

using rtc::svc::DecodeTargetIndication;
using rtc::svc::FrameDependencyStructure;
using rtc::svc::FrameDependencyTemplate;
using rtc::svc::LayerFramePlan;
using rtc::svc::ScalabilityMode;

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kSuperframes = 60;

// What the stream is split into: the per-unit OBUs (temporal delimiter, sequence header) and each
// layer frame's own OBUs.
struct CodedFrame {
  int stream = 0;
  int superframe = 0;
  int spatial = 0;
  int temporal = 0;
  std::vector<uint8_t> unit_obus;   // delimiter and sequence header that came with this frame
  std::vector<uint8_t> frame_obus;  // frame, frame header, tile groups, metadata
  std::optional<size_t> template_index;
};

// Splits an AV1 low-overhead stream into unit-level and frame-level OBUs. False on a malformed
// stream.
bool SplitObus(const uint8_t* data, size_t size, CodedFrame& frame) {
  size_t at = 0;
  while (at < size) {
    const size_t start = at;
    const uint8_t header = data[at++];
    const int type = (header >> 3) & 0xF;
    const bool extension = header & 0x4;
    const bool has_size = header & 0x2;
    if (extension) {
      if (at >= size) return false;
      ++at;
    }
    uint64_t length = 0;
    if (has_size) {
      for (int i = 0;; ++i) {
        if (at >= size || i == 8) return false;
        const uint8_t byte = data[at++];
        length |= static_cast<uint64_t>(byte & 0x7F) << (7 * i);
        if (!(byte & 0x80)) break;
      }
    } else {
      length = size - at;
    }
    if (length > size - at) return false;
    at += length;
    std::vector<uint8_t>& to = (type == 1 || type == 2) ? frame.unit_obus : frame.frame_obus;
    to.insert(to.end(), data + start, data + at);
  }
  return true;
}

// A moving square over a drifting gradient, drawn at the image's size as the full-size picture
// scaled down.
void FillPicture(aom_image_t& image, int index) {
  const int w = static_cast<int>(image.d_w), h = static_cast<int>(image.d_h);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = image.planes[0] + y * image.stride[0];
    for (int x = 0; x < w; ++x) {
      const int fx = x * kWidth / w, fy = y * kHeight / h;
      const int sx = fx - (40 + index * 7) % kWidth, sy = fy - (60 + index * 3) % kHeight;
      const bool square = sx >= 0 && sx < 96 && sy >= 0 && sy < 96;
      row[x] = square ? 235 : static_cast<uint8_t>((fx + fy + index * 2) & 0xFF) / 2 + 32;
    }
  }
  for (int plane = 1; plane < 3; ++plane) {
    for (int y = 0; y < (h + 1) / 2; ++y) {
      uint8_t* row = image.planes[plane] + y * image.stride[plane];
      for (int x = 0; x < (w + 1) / 2; ++x) {
        const int f = (plane == 1 ? x * kWidth / w : y * kHeight / h);
        row[x] = static_cast<uint8_t>(128 + (f + index) % 64 - 32);
      }
    }
  }
}

uint64_t HashPicture(const Dav1dPicture& picture) {
  uint64_t hash = 1469598103934665603ull;
  auto mix = [&hash](const uint8_t* row, int bytes) {
    for (int i = 0; i < bytes; ++i) hash = (hash ^ row[i]) * 1099511628211ull;
  };
  const int w = picture.p.w, h = picture.p.h;
  for (int y = 0; y < h; ++y)
    mix(static_cast<const uint8_t*>(picture.data[0]) + y * picture.stride[0], w);
  for (int plane = 1; plane < 3; ++plane) {
    for (int y = 0; y < (h + 1) / 2; ++y)
      mix(static_cast<const uint8_t*>(picture.data[plane]) + y * picture.stride[1], (w + 1) / 2);
  }
  return hash ^ (static_cast<uint64_t>(w) << 48) ^ (static_cast<uint64_t>(h) << 32);
}

void NoFree(const uint8_t*, void*) {}

// Decodes the frames `keep` selects, each stream by a decoder of its own; fills one hash per kept
// frame (0 when it yielded no picture) and counts failures.
int Decode(const std::vector<CodedFrame>& frames, const std::vector<bool>& keep, int streams,
           std::vector<uint64_t>& hashes) {
  Dav1dSettings settings;
  dav1d_default_settings(&settings);
  settings.n_threads = 1;
  settings.max_frame_delay = 1;
  settings.all_layers = 1;
  settings.logger.callback = [](void*, const char*, va_list) {};  // failures are counted instead
  std::vector<Dav1dContext*> contexts(streams, nullptr);
  for (Dav1dContext*& context : contexts)
    if (dav1d_open(&context, &settings) < 0) return 1;
  int errors = 0;
  hashes.assign(frames.size(), 0);
  std::vector<int> last_superframe(streams, -1);
  for (size_t i = 0; i < frames.size(); ++i) {
    const CodedFrame& frame = frames[i];
    if (!keep[i]) continue;
    Dav1dContext* context = contexts[frame.stream];
    std::vector<uint8_t> bytes;
    // The unit's delimiter and sequence header go with the first kept frame of its superframe.
    if (frame.superframe != last_superframe[frame.stream]) {
      for (size_t j = i; j-- > 0 && frames[j].superframe == frame.superframe;) {
        if (frames[j].stream == frame.stream)
          bytes.insert(bytes.begin(), frames[j].unit_obus.begin(), frames[j].unit_obus.end());
      }
      last_superframe[frame.stream] = frame.superframe;
    }
    bytes.insert(bytes.end(), frame.unit_obus.begin(), frame.unit_obus.end());
    bytes.insert(bytes.end(), frame.frame_obus.begin(), frame.frame_obus.end());
    Dav1dData data;
    if (dav1d_data_wrap(&data, bytes.data(), bytes.size(), NoFree, nullptr) < 0) {
      ++errors;
      continue;
    }
    while (data.sz > 0) {
      const int sent = dav1d_send_data(context, &data);
      if (sent < 0 && sent != DAV1D_ERR(EAGAIN)) {
        ++errors;
        dav1d_data_unref(&data);
        break;
      }
      Dav1dPicture picture{};
      const int got = dav1d_get_picture(context, &picture);
      if (got == 0) {
        hashes[i] = HashPicture(picture);
        dav1d_picture_unref(&picture);
      } else if (got != DAV1D_ERR(EAGAIN)) {
        ++errors;
      }
    }
    if (hashes[i] == 0) {
      Dav1dPicture picture{};
      if (dav1d_get_picture(context, &picture) == 0) {
        hashes[i] = HashPicture(picture);
        dav1d_picture_unref(&picture);
      }
    }
  }
  for (Dav1dContext*& context : contexts) dav1d_close(&context);
  return errors;
}

// The template of the structure whose frame diffs and chain diffs match the frame's, preferring
// an exact match of both; none when the frame's references fit no template.
std::optional<size_t> FindTemplate(const FrameDependencyStructure& structure, int spatial,
                                   int temporal, const std::vector<int32_t>& frame_diffs,
                                   const std::vector<std::vector<int32_t>>& chain_frames,
                                   int32_t number) {
  std::optional<size_t> found;
  for (size_t i = 0; i < structure.templates.size(); ++i) {
    const FrameDependencyTemplate& t = structure.templates[i];
    if (t.spatial_id != spatial || t.temporal_id != temporal) continue;
    if (!std::equal(t.frame_diffs.begin(), t.frame_diffs.end(), frame_diffs.begin(),
                    frame_diffs.end()))
      continue;
    bool chains_match = true;
    for (int c = 0; c < structure.chain_count; ++c) {
      const std::vector<int32_t>& chain = chain_frames[c];
      const int32_t diff = chain.empty() ? 0 : number - chain.back();
      chains_match &= t.chain_diffs[c] == diff;
    }
    if (chains_match) return i;
    if (!found) found = i;
  }
  return found;
}

int Run(ScalabilityMode mode) {
  auto scheme = rtc::svc::CreateLayeringScheme(mode);
  const FrameDependencyStructure structure = scheme->BuildDependencyStructure();
  const int S = scheme->spatial_layers(), T = scheme->temporal_layers();

  // libaom's layered coding predicts every upper spatial layer's first frame from the layer below
  // (it has no key frame of an upper layer alone), so the independent layers of a simulcast mode
  // are coded as streams of their own, one encoder each.
  const bool simulcast = scheme->kind() == rtc::svc::SchemeKind::kSimulcast;
  const int streams = simulcast ? S : 1;
  std::vector<aom_codec_ctx_t> encoders(streams);
  std::vector<aom_image_t> images(streams);
  for (int stream = 0; stream < streams; ++stream) {
    const int shift = simulcast ? S - 1 - stream : 0;
    aom_codec_enc_cfg_t config;
    if (aom_codec_enc_config_default(aom_codec_av1_cx(), &config, AOM_USAGE_REALTIME)) return 2;
    config.g_w = kWidth >> shift;
    config.g_h = kHeight >> shift;
    config.g_timebase = {1, 30};
    config.g_threads = 1;
    config.g_lag_in_frames = 0;
    config.rc_end_usage = AOM_CBR;
    config.rc_target_bitrate = 1200 >> shift;
    config.rc_min_quantizer = 4;
    config.rc_max_quantizer = 56;
    config.kf_mode = AOM_KF_DISABLED;
    aom_codec_ctx_t& encoder = encoders[stream];
    if (aom_codec_enc_init(&encoder, aom_codec_av1_cx(), &config, 0)) {
      std::fprintf(stderr, "svc_check: the encoder did not start\n");
      return 2;
    }
    aom_codec_control(&encoder, AOME_SET_CPUUSED, 9);
    aom_codec_control(&encoder, AV1E_SET_ENABLE_ORDER_HINT, 0);
    aom_codec_control(&encoder, AV1E_SET_AQ_MODE, 0);
    const int layers = simulcast ? 1 : S;
    aom_svc_params_t svc{};
    svc.number_spatial_layers = layers;
    svc.number_temporal_layers = T;
    for (int s = 0; s < layers; ++s) {
      svc.scaling_factor_num[s] = 1;
      svc.scaling_factor_den[s] = 1 << (layers - 1 - s);
      for (int t = 0; t < T; ++t) {
        const int layer = s * T + t;
        svc.max_quantizers[layer] = 56;
        svc.min_quantizers[layer] = 4;
        svc.layer_target_bitrate[layer] = (200 << (s + (simulcast ? stream : 0))) * (t + 1) / T;
      }
    }
    for (int t = 0; t < T; ++t) svc.framerate_factor[t] = 1 << (T - 1 - t);
    if (aom_codec_control(&encoder, AV1E_SET_SVC_PARAMS, &svc)) {
      std::fprintf(stderr, "svc_check: the encoder refused %s's layers\n",
                   rtc::svc::ScalabilityModeName(mode));
      return 2;
    }
    aom_img_alloc(&images[stream], AOM_IMG_FMT_I420, config.g_w, config.g_h, 32);
  }

  std::vector<CodedFrame> frames;
  std::map<int32_t, int32_t> buffer_frames;  // buffer -> frame number
  std::vector<std::vector<int32_t>> chain_frames(structure.chain_count);
  int untemplated = 0, failures = 0;
  rtc::svc::LayerFramePlans plans;
  for (int superframe = 0; superframe < kSuperframes; ++superframe) {
    for (aom_image_t& image : images) FillPicture(image, superframe);
    scheme->PlanNextFrames(false, &plans);
    for (const LayerFramePlan& plan : plans) {
      const int stream = simulcast ? plan.spatial_id : 0;
      aom_codec_ctx_t& encoder = encoders[stream];
      // A simulcast layer's buffers s, S + s and 2S + s are its own stream's slots 0, 1 and 2.
      auto slot = [&](int32_t buffer) { return simulcast ? buffer / S : buffer; };
      aom_svc_layer_id_t layer{simulcast ? 0 : plan.spatial_id, plan.temporal_id};
      aom_codec_control(&encoder, AV1E_SET_SVC_LAYER_ID, &layer);
      aom_svc_ref_frame_config_t refs{};
      for (int i = 0; i < 7; ++i) refs.ref_idx[i] = 0;
      const int kRefSlots[] = {0, 3, 6};  // last, golden, altref
      int used = 0;
      std::vector<int32_t> frame_diffs;
      const int32_t number = static_cast<int32_t>(frames.size());
      for (const rtc::svc::BufferUse& use : plan.buffer_uses) {
        if (use.referenced && used < 3) {
          refs.reference[kRefSlots[used]] = 1;
          refs.ref_idx[kRefSlots[used]] = slot(use.buffer_id);
          ++used;
          frame_diffs.push_back(number - buffer_frames[use.buffer_id]);
        }
        if (use.updated) refs.refresh[slot(use.buffer_id)] = 1;
      }
      aom_codec_control(&encoder, AV1E_SET_SVC_REF_FRAME_CONFIG, &refs);
      const bool key = plan.key_frame && (simulcast || plan.spatial_id == 0);
      const aom_enc_frame_flags_t flags = key ? AOM_EFLAG_FORCE_KF : 0;
      if (aom_codec_encode(&encoder, &images[stream], superframe, 1, flags)) {
        std::fprintf(stderr, "svc_check: coding failed: %s\n", aom_codec_error_detail(&encoder));
        ++failures;
        continue;
      }
      CodedFrame frame;
      frame.stream = stream;
      frame.superframe = superframe;
      frame.spatial = plan.spatial_id;
      frame.temporal = plan.temporal_id;
      aom_codec_iter_t iter = nullptr;
      while (const aom_codec_cx_pkt_t* packet = aom_codec_get_cx_data(&encoder, &iter)) {
        if (packet->kind != AOM_CODEC_CX_FRAME_PKT) continue;
        if (!SplitObus(static_cast<const uint8_t*>(packet->data.frame.buf), packet->data.frame.sz,
                       frame))
          ++failures;
      }
      if (frame.frame_obus.empty()) {
        ++failures;  // the encoder dropped a planned frame
        continue;
      }
      frame.template_index = FindTemplate(structure, plan.spatial_id, plan.temporal_id,
                                          frame_diffs, chain_frames, number);
      if (!frame.template_index) ++untemplated;
      for (const rtc::svc::BufferUse& use : plan.buffer_uses)
        if (use.updated) buffer_frames[use.buffer_id] = number;
      if (frame.template_index) {
        const FrameDependencyTemplate& t = structure.templates[*frame.template_index];
        for (int c = 0; c < structure.chain_count; ++c) {
          // A frame is on chain c when the lowest decode target of spatial layer c needs it.
          const int target = structure.chain_count == 1 ? 0 : c * T;
          if (t.decode_target_indications[target] != DecodeTargetIndication::kNotPresent)
            chain_frames[c].push_back(number);
        }
      }
      frames.push_back(std::move(frame));
    }
  }
  for (aom_image_t& image : images) aom_img_free(&image);
  for (aom_codec_ctx_t& encoder : encoders) aom_codec_destroy(&encoder);

  bool any_errors = false;
  std::vector<uint64_t> whole;
  const int whole_errors = Decode(frames, std::vector<bool>(frames.size(), true), streams, whole);
  for (int target = 0; target < S * T; ++target) {
    std::vector<bool> keep(frames.size());
    int kept = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
      keep[i] = !frames[i].template_index ||
                structure.templates[*frames[i].template_index].decode_target_indications[target] !=
                    DecodeTargetIndication::kNotPresent;
      kept += keep[i];
    }
    std::vector<uint64_t> hashes;
    int errors = Decode(frames, keep, streams, hashes) + whole_errors + untemplated + failures;
    int decoded = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
      if (!keep[i]) continue;
      if (hashes[i] != 0) ++decoded;
      if (hashes[i] != whole[i]) ++errors;
    }
    std::printf("%s %d %d %d %d\n", rtc::svc::ScalabilityModeName(mode), target, kept, decoded,
                errors);
    any_errors |= errors != 0;
  }
  return any_errors ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
    for (int32_t i = 0; i < rtc::svc::kScalabilityModeCount; ++i) {
      const auto mode = static_cast<ScalabilityMode>(i);
      std::printf("%s\n", rtc::svc::ScalabilityModeName(mode));
    }
    return 0;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: svc_check MODE | --list\n");
    return 2;
  }
  const auto mode = rtc::svc::ScalabilityModeFromName(argv[1]);
  if (!mode) {
    std::fprintf(stderr, "svc_check: unknown scalability mode \"%s\"\n", argv[1]);
    return 2;
  }
  return Run(*mode);
}
