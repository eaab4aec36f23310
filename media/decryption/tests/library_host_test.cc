// The library host and loader over the test library, which implements the library interface over
// the Clear Key module.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "base/files/scoped_temp_dir.h"
#include "base/metrics/histogram.h"
#include "base/task/message_loop.h"
#include "media/decryption/aes_ctr.h"
#include "media/decryption/library_cdm_host.h"
#include "media/decryption/library_loader.h"
#include "media/decryption/tests/promise_recorder.h"

namespace media {
namespace {

using testing::Make;
using testing::Settlement;

// One callback from the host, with its payload turned into text so that tests can compare it with
// a plain string.
struct Event {
  std::string session_id;
  std::string what;
};

// Loads the test library before each test and records what the host reports. The callbacks given
// to a host point back at this fixture, so a host must be gone before the fixture is; the tests
// keep theirs in local variables.
class LibraryHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(loader_.LoadDecryptionLibrary(BRONTILE_TEST_MODULE));
    ASSERT_NE(loader_.create_instance(), nullptr);
  }

  std::shared_ptr<LibraryCdmHost> MakeHost(LibraryCdmConfig config = {},
                                           std::shared_ptr<Settlement>* init = nullptr) {
    LibraryCdmHost::Callbacks callbacks;
    callbacks.session_message = [this](const std::string& id, SessionMessageType type,
                                       const std::vector<uint8_t>& m) {
      messages_.push_back({id, std::string(m.begin(), m.end())});
      message_types_.push_back(type);
    };
    callbacks.session_closed = [this](const std::string& id, SessionClosedReason reason) {
      closed_.push_back({id, std::to_string(static_cast<int>(reason))});
    };
    callbacks.keys_change = [this](const std::string& id, bool added, KeyStatusList keys) {
      // Written as "added:count": "1:1" means that one key was reported and a key was added, "0:1"
      // that one key was reported without an addition.
      keys_.push_back({id, std::to_string(added) + ":" + std::to_string(keys.size())});
    };
    callbacks.expiration_change = [this](const std::string& id, base::Time time) {
      expirations_.push_back(time);
    };
    std::shared_ptr<Settlement> started;
    auto host = CreateLibraryCdmHost("org.w3.clearkey", config, loader_.create_instance(),
                                       nullptr, std::move(callbacks),
                                       Make<testing::SimplePromise>(&started));
    // Read directly after creation, so the library has to settle its initialization promise before
    // CreateLibraryCdmHost returns.
    EXPECT_TRUE(started->resolved) << started->message;
    if (init) *init = started;
    return host;
  }

  // Opens a temporary session for kKid and returns its id. The promise must settle exactly once
  // during the call. As a side effect the licence request lands in messages_, so tests that count
  // messages have to allow for it.
  std::string OpenSession(LibraryCdmHost& host) {
    std::shared_ptr<Settlement> out;
    host.NewSessionWithRequest(ClearKeySessionType::kTemporary, InitDataKind::kKeyIds,
                               SerializeJsonObject(BuildKeyIdsObject({{kKid.begin(), kKid.end()}})),
                               Make<testing::SessionPromise>(&out));
    EXPECT_EQ(out->settled, 1);
    EXPECT_TRUE(out->resolved) << out->message;
    return out->session_id;
  }

  // Both are raw 16-byte strings, not hex or base64; the JSON helpers do the encoding.
  const std::string kKid = "0123456789abcdef", kKey = "fedcba9876543210";
  // Tasks the host posts for later run on this loop. It is declared before the loader, so it is
  // created first and destroyed last.
  base::MessageLoop loop_;
  DecryptionLibraryLoader loader_;
  std::vector<Event> messages_, closed_, keys_;
  std::vector<SessionMessageType> message_types_;
  std::vector<base::Time> expirations_;
};

TEST_F(LibraryHostTest, EveryPromiseSettlesOnce) {
  auto host = MakeHost();
  const std::string session = OpenSession(*host);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_NE(messages_[0].what.find(Base64UrlEncode(kKid)), std::string::npos);

  std::vector<std::shared_ptr<Settlement>> outs;
  // The address passed to Make stops being valid once `outs` grows, so the slot has to be filled
  // while the promise is being made, not when it settles. The records themselves are shared and
  // survive the vector moving its elements.
  auto simple = [&] { outs.emplace_back(); return Make<testing::SimplePromise>(&outs.back()); };
  const std::string licence = BuildJsonWebKeySet({{kKid, kKey}}, ClearKeySessionType::kTemporary);
  host->UpdateSessionKeys(session, {licence.begin(), licence.end()}, simple());
  EXPECT_TRUE(outs.back()->resolved);
  EXPECT_EQ(keys_.back().what, "1:1");
  // The licence is valid, so the unknown session id is what causes the rejection.
  host->UpdateSessionKeys("unknown", {licence.begin(), licence.end()}, simple());
  EXPECT_EQ(outs.back()->exception, PromiseException::kInvalidState);
  // Certificates of 128 and 16384 bytes reach the library; 127 and 16385 are type errors.
  for (size_t size : {127u, 128u, 16384u, 16385u}) {
    // The four sizes sit on both sides of each limit, so a limit that is off by one fails at one
    // of them.
    host->SetCertificate(std::vector<uint8_t>(size, 1), simple());
    EXPECT_EQ(outs.back()->resolved, size == 128 || size == 16384) << size;
    if (!outs.back()->resolved) {
      EXPECT_EQ(outs.back()->exception, PromiseException::kTypeError);
      EXPECT_EQ(outs.back()->message.size(), 22u);
    }
  }
  std::shared_ptr<Settlement> policy, unsupported;
  host->QueryKeyStatusForPolicy(library::kHdcpNone, Make<testing::KeyStatusPromise>(&policy));
  EXPECT_EQ(policy->key_status, KeyStatusCode::kUsable);
  host->QueryKeyStatusForPolicy(library::kHdcp2_2, Make<testing::KeyStatusPromise>(&unsupported));
  // A policy the library does not support rejects the promise; it does not resolve with an
  // unusable status.
  EXPECT_EQ(unsupported->exception, PromiseException::kNotSupported);
  EXPECT_EQ(unsupported->message.size(), 33u);

  // Decrypting through the library with the stored key.
  const std::string iv(16, '\x07');
  std::vector<uint8_t> plain(40, 0x5A);
  auto key = AesKey::Create(kKey);
  std::vector<uint8_t> encrypted = plain;
  // Applying CTR to plain bytes encrypts them, so the cipher under test also prepares its own
  // input. The first 8 bytes stay clear and the next 32 are encrypted, matching the {8, 32}
  // subsample set below.
  key->CtrInPlace(iv, encrypted.data() + 8, 32);
  auto buffer = EncodedMediaBuffer::CopyToBuffer(encrypted.data(), encrypted.size());
  buffer->set_timestamp(MediaTime::Microseconds(1234));
  buffer->set_decrypt_config(CreateCencDecryptRecord(kKid, iv, {{8, 32}}));
  // Starts at a value the checks do not expect, so a callback that was never run cannot pass for
  // success.
  uint32_t status = 99;
  EncodedBufferRef clear;
  host->DecryptEncodedBuffer(library::kStreamVideo, *buffer, [&](uint32_t s, EncodedBufferRef b) {
    status = s;
    clear = std::move(b);
  });
  ASSERT_EQ(status, 0u);
  EXPECT_EQ(std::vector<uint8_t>(clear->data(), clear->data() + clear->size()), plain);
  EXPECT_EQ(clear->timestamp().InMicroseconds(), 1234);
  // This id has 16 characters like kKid, so the library refuses it for having no key and not for
  // its length.
  buffer->set_decrypt_config(CreateCencDecryptRecord("unknown key id..", iv, {{8, 32}}));
  host->DecryptEncodedBuffer(library::kStreamVideo, *buffer,
                             [&](uint32_t s, EncodedBufferRef b) { status = s; clear = b; });
  EXPECT_EQ(status, library::kNoKey);
  // `clear` still held the buffer from the successful call, so null here shows that the callback
  // ran and delivered no data.
  EXPECT_EQ(clear, nullptr);

  // Decoded audio of fixed content: 64 bytes of silence, mono 16-bit at 8 kHz.
  std::vector<DecodedAudioBufferRef> audio;
  host->DecodeEncryptedAudio(*buffer, [&](uint32_t s, std::vector<DecodedAudioBufferRef> a) {
    status = s;
    audio = std::move(a);
  });
  ASSERT_EQ(status, 0u);
  ASSERT_EQ(audio.size(), 1u);
  // 64 bytes at 2 bytes per sample and one channel make 32 frames. The buffer still names the
  // unknown key id, which does not matter for this fixed output.
  EXPECT_EQ(audio[0]->frame_count(), 32);
  EXPECT_EQ(audio[0]->channel_count(), 1);

  // Decoded video of fixed content, at the natural size of a 2:1 pixel aspect ratio.
  host->SetVideoDecoderConfig({AspectRatio::kPixel, 2.0}, true);
  VideoFrameRef frame;
  host->DecodeEncryptedVideo(*buffer, [&](uint32_t s, VideoFrameRef f) {
    status = s;
    frame = std::move(f);
  });
  ASSERT_EQ(status, 0u);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->coded_size(), (MediaSize{16, 8}));
  EXPECT_EQ(frame->natural_size(), (MediaSize{32, 8}));
  EXPECT_TRUE(frame->metadata().protected_video);
  EXPECT_EQ(frame->data(0)[0], 0x80);
  EXPECT_EQ(frame->data(1)[0], 0x40);
  // Row 3, column 7, which is the last sample of the plane when chroma has half the size of a 16x8
  // frame in each direction. The row offset uses the stride because rows may be padded.
  EXPECT_EQ(frame->data(2)[frame->stride(2) * 3 + 7], 0xC0);
  // A frame whose planes are one byte short is a decode error, not a read past its end.
  buffer->set_timestamp(MediaTime::Microseconds(1));
  host->DecodeEncryptedVideo(*buffer, [&](uint32_t s, VideoFrameRef f) {
    status = s;
    frame = std::move(f);
  });
  EXPECT_EQ(status, library::kDecodeError);
  // `frame` held the earlier picture, so this also shows that the failed decode replaced it with
  // an empty reference.
  EXPECT_FALSE(frame);

  host->RemoveSessionKeys(session, simple());
  EXPECT_TRUE(outs.back()->resolved);
  // Removing the keys still reports the one key, now with the added flag off.
  EXPECT_EQ(keys_.back().what, "0:1");
  host->CloseSessionById(session, simple());
  EXPECT_TRUE(outs.back()->resolved);
  ASSERT_EQ(closed_.size(), 1u);
  EXPECT_EQ(closed_[0].what, "1");
  // Checked at the very end, so that a promise settled a second time by some later call is caught
  // too.
  for (const auto& out : outs) EXPECT_EQ(out->settled, 1);
  EXPECT_EQ(host->pending_promise_count(), 0u);
}

// Promises still open when the host goes away must be rejected, or their callers would wait
// forever.
TEST_F(LibraryHostTest, DestructionRejectsPendingPromises) {
  auto host = MakeHost();
  std::shared_ptr<Settlement> a, b;
  host->RemoveSessionKeys("pending", Make<testing::SimplePromise>(&a));
  // Same session id as before, yet both promises stay open side by side: the host tracks promises
  // one by one and not by session.
  host->RemoveSessionKeys("pending", Make<testing::SimplePromise>(&b));
  EXPECT_EQ(host->pending_promise_count(), 2u);
  EXPECT_EQ(a->settled, 0);
  // Drops the reference this test holds, which destroys the host. The Settlement records are
  // shared with the test, so they can still be read afterwards.
  host.reset();
  for (const auto& out : {a, b}) {
    EXPECT_EQ(out->settled, 1);
    EXPECT_EQ(out->exception, PromiseException::kInvalidState);
    EXPECT_EQ(out->system_code, kPromiseSystemCodeDestroyed);
  }
}

TEST_F(LibraryHostTest, RejectionHistograms) {
  auto host = MakeHost();
  base::HistogramTester histograms;
  for (const char* code : {"39", "38"}) {
    std::shared_ptr<Settlement> out;
    // The session id doubles as the error number: the test library rejects with the system code
    // spelled in it, so "39" comes back as 39.
    host->LoadPersistedSession(ClearKeySessionType::kPersistentLicence, code,
                               Make<testing::SessionPromise>(&out));
    EXPECT_EQ(out->exception, PromiseException::kNotSupported);
    EXPECT_EQ(std::to_string(out->system_code), code);
  }
  // Each rejection adds one sample under its own code, which gives two in total with one of them
  // in bucket 39.
  EXPECT_EQ(histograms.GetTotalCount("Media.EME.ClearKey.SystemCode"), 2);
  EXPECT_EQ(histograms.GetBucketCount("Media.EME.ClearKey.SystemCode", 39), 1);
  EXPECT_EQ(histograms.GetTotalCount("Media.EME.ClearKey.FileReadSizeKB"), 1);  // 39 only
}

TEST_F(LibraryHostTest, HostCallbacksFromTheLibrary) {
  auto host = MakeHost();
  // Expiration: 0 is the null time; other values move to the 1601 epoch.
  host->OnExpirationChange("s", 1, 0);
  host->OnExpirationChange("s", 1, 10.5);
  ASSERT_EQ(expirations_.size(), 2u);
  EXPECT_TRUE(expirations_[0].is_null());
  // The library counts in seconds: 10.5 s is 10,500,000 microseconds since the Unix epoch.
  EXPECT_EQ(expirations_[1].ToUnixMicros(), 10500000);
  // Lengths past the limits are refused, not copied.
  const std::string long_id(513, 's');
  host->OnSessionClosed(long_id.data(), 513);
  // The buffer is far shorter than the length claimed for it, so the length has to be checked
  // before a single byte is read.
  host->OnSessionMessage("s", 1, 0, "x", kMaxLibraryMessageSize + 1);
  std::vector<library::LibraryKeyInfo> infos(1025);
  host->OnSessionKeysChange("s", 1, false, infos.data(), 1025);
  EXPECT_TRUE(closed_.empty());
  EXPECT_TRUE(messages_.empty());
  EXPECT_TRUE(keys_.empty());
  // A null pointer with length 0 is an empty message and is still delivered, unlike the oversized
  // ones.
  host->OnSessionMessage("s", 1, 0, nullptr, 0);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_TRUE(messages_[0].what.empty());
  // A resolve with an oversized session id rejects the promise instead.
  std::shared_ptr<Settlement> out;
  // No promise has this number. The library controls the number, so the host has to look it up
  // before using it.
  host->OnResolveNewSessionPromise(12345, "x", 1);  // unknown number: ignored
  // Platform challenge without distinctive identifiers: a failed, zeroed answer, later.
  messages_.clear();
  host->SendPlatformChallenge("svc", 3, "chl", 3);
  // The answer is posted as a task and not given inside the call, so nothing has arrived until the
  // loop runs.
  EXPECT_TRUE(messages_.empty());
  base::RunLoop().RunUntilIdle();
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].what, "challenge:0:null");
  // Output protection status from the default services: a failed query.
  messages_.clear();
  host->QueryOutputProtectionStatus();
  // Unlike the platform challenge, this answer arrives before the call returns, so the loop need
  // not run.
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].what, "protection:1");
}

// Tries one path for each load result and checks the return value, the loader's state and the
// histograms together, since the three have to agree.
TEST(DecryptionLibraryLoaderTest, LoadResults) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const std::string missing = (dir.GetPath() / "missing.so").value();
  const std::string writable = (dir.GetPath() / "writable.so").value();
  // The same bytes as the module that loads in the last case, so its content cannot be the reason
  // for the refusal. The mode is set with chmod because chmod ignores the umask.
  std::filesystem::copy_file(BRONTILE_TEST_MODULE, writable);
  ASSERT_EQ(chmod(writable.c_str(), 0777), 0);
  struct Case {
    std::string path;
    LibraryLoadResult result;
  } cases[] = {
      {missing, LibraryLoadResult::kFileMissing},
      {BRONTILE_TEST_MODULE_PARTIAL, LibraryLoadResult::kEntryPointMissing},
      {writable, LibraryLoadResult::kLoadFailed},
      {"relative/module.so", LibraryLoadResult::kFileMissing},
      {BRONTILE_TEST_MODULE, LibraryLoadResult::kSuccess},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // A new tester for each case keeps the counts separate: two cases end in kFileMissing, and
    // each must see a count of 1.
    base::HistogramTester histograms;
    DecryptionLibraryLoader loader;
    EXPECT_EQ(loader.LoadDecryptionLibrary(c.path), c.result == LibraryLoadResult::kSuccess);
    EXPECT_EQ(histograms.GetBucketCount("Media.EME.Cdm.LoadResult", static_cast<int>(c.result)), 1);
    EXPECT_EQ(loader.loaded(), c.result == LibraryLoadResult::kSuccess);
    // The entry point is exposed after complete success alone; a library that lacks one of its
    // entry points leaves this null too.
    EXPECT_EQ(loader.create_instance() != nullptr, c.result == LibraryLoadResult::kSuccess);
    const bool load_failed =
        c.result == LibraryLoadResult::kFileMissing || c.result == LibraryLoadResult::kLoadFailed;
    // An error code is recorded when the file is missing or cannot be loaded. A missing entry
    // point is found after that step and records none.
    EXPECT_EQ(histograms.GetTotalCount("Media.EME.Cdm.LoadErrorCode"), load_failed ? 1 : 0);
  }
}

TEST(DecryptionLibraryLoaderTest, InterfaceVersionsAndCapabilities) {
  // With no switch given, version 10 is the one enabled among these three.
  EXPECT_TRUE(IsInterfaceVersionEnabled(10));
  EXPECT_FALSE(IsInterfaceVersionEnabled(11));
  EXPECT_FALSE(IsInterfaceVersionEnabled(12));
  // The switch replaces the default and does not add to it: "11" turns 11 on and 10 off. "12"
  // turns 10 off without enabling 12, and text that is not a number leaves the default in force.
  for (auto [value, ten, eleven, twelve] :
       {std::tuple{"12", false, false, false}, std::tuple{"11", false, true, false},
        std::tuple{"eleven", true, false, false}}) {
    const std::string flag = std::string("--") + std::string(kInterfaceVersionSwitch) + "=" + value;
    const char* argv[] = {"test", flag.c_str()};
    // The command line is shared by the whole process, so the one from the previous pass is
    // dropped before a new one is set.
    base::CommandLine::Reset();
    base::CommandLine::Init(2, argv);
    EXPECT_EQ(IsInterfaceVersionEnabled(10), ten) << value;
    EXPECT_EQ(IsInterfaceVersionEnabled(11), eleven) << value;
    EXPECT_EQ(IsInterfaceVersionEnabled(12), twelve) << value;
  }
  // Keeps the last switch from reaching tests that run later in the same process.
  base::CommandLine::Reset();

  DecryptionCapability a{{1, 2}, {{3, {{0, 1}, true}}}, {1}, {0}};
  DecryptionCapability b = a;
  EXPECT_EQ(a, b);
  // Entry 3 already exists, so this changes one nested flag and adds nothing. Equality therefore
  // has to compare the codec entries in depth, not just their keys.
  b.video_codecs[3].clear_lead_supported = false;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace media
