/*
 * Decides which RTP header extensions a media section offers and answers, and which its
 * transceiver negotiates later. For an offer, a list whose ids are already assigned gains
 * encrypted twins, with ids from the pool that audio and video share. For an answer, the local
 * list is filtered by the capabilities and each remaining entry is looked up in the offer; it is
 * the offer's entry, with its id and encryption, that enters the result. Once a local description
 * is applied, its extensions are written back as send-and-receive capabilities, so later
 * negotiations start from them.
 */
#include "rtc/offer_answer/header_extension_negotiation.h"

#include <algorithm>

#include "base/logging.h"

namespace rtc {
namespace {

// One live capability for the URI outweighs any number of stopped ones. A URI the list does not
// name is not stopped, so an empty list stops nothing.
bool IsStoppedFor(std::string_view uri, const std::vector<HeaderExtensionCapability>& capabilities) {
  // A capability list that names the URI only as stopped keeps the extension out.
  bool named = false;
  for (const HeaderExtensionCapability& capability : capabilities) {
    if (capability.uri != uri) continue;
    if (capability.direction != TransceiverDirection::kStopped) return false;
    named = true;
  }
  return named;
}

// An offer that gives one id to two extensions cannot have both answered: the first keeps it.
void AppendOnce(HeaderExtensionList& list, const HeaderExtensionEntry& extension) {
  // The id alone decides, not the URI. Repeating an identical entry is silent, which lets the
  // caller append version 02 again without checking; a different extension under a taken id is
  // dropped with a warning.
  for (const HeaderExtensionEntry& present : list) {
    if (present.id == extension.id) {
      LOG_IF(WARNING, present != extension) << "Offered id " << extension.id << " of " << extension.uri
                                            << " is taken by " << present.uri;
      return;
    }
  }
  list.push_back(extension);
}

}  // namespace

HeaderExtensionList FilterHeaderExtensions(const HeaderExtensionList& extensions,
                                           const std::vector<HeaderExtensionCapability>& capabilities) {
  HeaderExtensionList result;
  result.reserve(extensions.size());
  for (const HeaderExtensionEntry& extension : extensions) {
    for (const HeaderExtensionCapability& capability : capabilities) {
      if (capability.uri == extension.uri && capability.direction != TransceiverDirection::kStopped) {
        result.push_back(extension);
        // Without the break, an extension named by two live capabilities would enter the result
        // twice.
        break;
      }
    }
  }
  return result;
}

void SetFilteredHeaderExtensions(MediaSectionDescription& section, const HeaderExtensionList& extensions,
                                 const std::vector<HeaderExtensionCapability>& capabilities) {
  section.rtp_header_extensions = FilterHeaderExtensions(extensions, capabilities);
  section.rtp_header_extensions_set = true;
}

void AddEncryptedHeaderExtensions(HeaderExtensionList& extensions, HeaderExtensionList& all_encrypted,
                                  HeaderExtensionIdPool& pool) {
  // Twins wait here because appending to `extensions` inside the loop could reallocate it and
  // invalidate the iteration.
  HeaderExtensionList set_aside;
  for (const HeaderExtensionEntry& extension : extensions) {
    if (extension.encrypt || !IsEncryptableHeaderExtension(extension.uri)) continue;
    if (FindHeaderExtensionByUri(extensions, extension.uri, EncryptionFilter::kRequireEncrypted)) continue;
    if (const HeaderExtensionEntry* shared =
            FindHeaderExtensionByUri(all_encrypted, extension.uri, EncryptionFilter::kRequireEncrypted)) {
      set_aside.push_back(*shared);
      continue;
    }
    HeaderExtensionEntry twin = extension;
    twin.encrypt = true;
    // Id 0 lies below the pool's lowest id, 1, so the pool has to draw a new one. With none left
    // the twin is skipped and the extension stays unencrypted only.
    twin.id = 0;
    if (!pool.FindAndSetIdUsed(twin)) continue;
    all_encrypted.push_back(twin);
    set_aside.push_back(twin);
  }
  extensions.insert(extensions.end(), set_aside.begin(), set_aside.end());
}

HeaderExtensionList NegotiateHeaderExtensions(const HeaderExtensionList& local, const HeaderExtensionList& offered,
                                              const std::vector<HeaderExtensionCapability>& capabilities,
                                              bool encrypted_extensions_enabled) {
  auto filter_for = [&](std::string_view uri) {
    // With encryption enabled, a known URI offered as id 3 plain and id 13 encrypted is answered
    // with 13; with it disabled, the answer is 3, and a URI offered only encrypted finds nothing.
    return encrypted_extensions_enabled && IsEncryptableHeaderExtension(uri) ? EncryptionFilter::kPreferEncrypted
                                                                           : EncryptionFilter::kDiscardEncrypted;
  };
  auto offered_entry = [&](std::string_view uri) { return FindHeaderExtensionByUri(offered, uri, filter_for(uri)); };

  HeaderExtensionList result;
  const HeaderExtensionEntry* v2 = offered_entry(kTransportWideCc02Uri);
  bool dependency_descriptor_local = false, frame_descriptor_local = false, capture_time_local = false;
  for (const HeaderExtensionEntry& ours : FilterHeaderExtensions(local, capabilities)) {
    // The flags record that the loop has handled an extension as a local one, so the pass after it
    // skips that URI.
    dependency_descriptor_local = dependency_descriptor_local || ours.uri == kDependencyDescriptorUri;
    frame_descriptor_local = frame_descriptor_local || ours.uri == kGenericFrameDescriptor00Uri;
    capture_time_local = capture_time_local || ours.uri == kAbsoluteCaptureTimeUri;
    const HeaderExtensionEntry* theirs = offered_entry(ours.uri);
    if (!theirs) continue;
    if (v2 && ours.uri == kTransportWideCc01Uri) continue;
    AppendOnce(result, *theirs);
  }
  // Version 02 is answered even when it is not local; once, when it is both.
  if (v2 && !IsStoppedFor(kTransportWideCc02Uri, capabilities)) AppendOnce(result, *v2);
  for (auto [uri, local_already] : {std::pair{kDependencyDescriptorUri, dependency_descriptor_local},
                                    std::pair{kGenericFrameDescriptor00Uri, frame_descriptor_local},
                                    std::pair{kAbsoluteCaptureTimeUri, capture_time_local}}) {
    if (local_already || IsStoppedFor(uri, capabilities)) continue;
    if (const HeaderExtensionEntry* theirs = offered_entry(uri)) AppendOnce(result, *theirs);
  }
  return result;
}

void EnableLocalHeaderExtensions(const SessionDescription& description, TransceiverList& transceivers) {
  for (const MediaSectionEntry& section : description.contents()) {
    if (!section.description) continue;
    std::shared_ptr<TransceiverList::Transceiver> transceiver = transceivers.FindByMid(section.name);
    if (!transceiver) continue;
    // Works on a copy, handed back in one call after the section's extensions are applied.
    // Capabilities the section does not use keep their direction, and an extension without a
    // capability is ignored.
    std::vector<HeaderExtensionCapability> capabilities = transceiver->HeaderExtensionsToNegotiate();
    for (const HeaderExtensionEntry& extension : section.description->rtp_header_extensions) {
      for (HeaderExtensionCapability& capability : capabilities) {
        if (capability.uri == extension.uri) {
          capability.direction = TransceiverDirection::kSendRecv;
          break;
        }
      }
    }
    transceiver->SetHeaderExtensionsToNegotiate(std::move(capabilities));
  }
}

}  // namespace rtc
