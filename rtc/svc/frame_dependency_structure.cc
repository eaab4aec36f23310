/*
 * Converts decode target indications to and from text with one character per target, and gives
 * access to a structure's templates by an index that is checked first.
 */
#include "rtc/svc/frame_dependency_structure.h"

#include "base/logging.h"

namespace rtc::svc {

FrameDependencyTemplate& FrameDependencyStructure::TemplateAt(size_t index) {
  CHECK(index < templates.size()) << "template " << index << " of " << templates.size();
  return templates[index];
}

const FrameDependencyTemplate& FrameDependencyStructure::TemplateAt(size_t index) const {
  CHECK(index < templates.size()) << "template " << index << " of " << templates.size();
  return templates[index];
}

// Matching is case-sensitive and keeps positions: "D-s" gives discardable, not present, required.
// The result has as many entries as the text has characters, so empty text gives an empty list.
DecodeTargetIndications ParseIndicationText(std::string_view text) {
  DecodeTargetIndications indications;
  indications.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '-': indications.push_back(DecodeTargetIndication::kNotPresent); break;
      case 'D': indications.push_back(DecodeTargetIndication::kDiscardable); break;
      case 'S': indications.push_back(DecodeTargetIndication::kSwitch); break;
      default: indications.push_back(DecodeTargetIndication::kRequired); break;
    }
  }
  return indications;
}

char IndicationCharacter(DecodeTargetIndication indication) {
  switch (indication) {
    case DecodeTargetIndication::kNotPresent: return '-';
    case DecodeTargetIndication::kDiscardable: return 'D';
    case DecodeTargetIndication::kSwitch: return 'S';
    case DecodeTargetIndication::kRequired: return 'R';
  }
  // Reached only by a value outside the four enumerators, such as one cast from an unchecked
  // integer.
  return '?';
}

std::string IndicationText(const DecodeTargetIndications& indications) {
  std::string text;
  for (DecodeTargetIndication indication : indications) text += IndicationCharacter(indication);
  return text;
}

}  // namespace rtc::svc
