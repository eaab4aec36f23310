// Every file of the directory named by BRONTILE_MEDIA_BINDINGS_CORPUS through the media block's
// readers and stubs, as the fuzzer feeds them: handled or refused with at most one report.
#include <gtest/gtest.h>

#include "ipc/bindings/tests/media_input.h"
#include "ipc/bindings/tests/test_support.h"
#include "ipc/bindings/tests/video_decoding_input.h"

namespace ipc::bindings {
namespace {

TEST(MediaCorpusTest, EveryInputIsHandledOrRefusedOnce) {
  testing::ExpectEveryCorpusFileRefusedAtMostOnce("BRONTILE_MEDIA_BINDINGS_CORPUS", testing::FeedMediaInput);
}

TEST(VideoDecodingCorpusTest, EveryInputIsHandledOrRefusedOnce) {
  testing::ExpectEveryCorpusFileRefusedAtMostOnce("BRONTILE_VIDEO_DECODING_BINDINGS_CORPUS",
                                                  testing::FeedVideoDecodingInput);
}

}  // namespace
}  // namespace ipc::bindings
