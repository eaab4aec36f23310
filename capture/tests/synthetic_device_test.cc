/*
 * Follows the synthetic camera from its option string to delivered frames. Parsed options become a
 * list of device settings, a factory lists and creates devices from them, and a started device
 * hands frames to the client it was given. The early tests check parsing, lookup and the choice of
 * deliverer without starting a stream. The later ones start devices, whose callbacks may come on
 * another thread, so they wait on a condition variable with a time limit. Stopping or destroying a
 * device must happen with the client's lock released.
 */
#include "capture/synthetic_device.h"

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

namespace capture {
namespace {

// Hands back just the settings, so a rejected option string shows up as an empty list.
std::vector<SyntheticDeviceSettings> Parse(const std::string& options) {
  std::vector<SyntheticDeviceSettings> settings;
  ParseSyntheticDeviceOptions(options, &settings);
  return settings;
}

TEST(SyntheticOptionsTest, EmptyOptionsGiveOneDeviceWithSixFormatsAt20) {
  std::vector<SyntheticDeviceSettings> settings = Parse("");
  ASSERT_EQ(settings.size(), 1u);
  EXPECT_EQ(settings[0].device_id, SyntheticDeviceId(0));
  EXPECT_EQ(settings[0].delivery_mode, FrameDeliveryMode::OwnBuffers);
  EXPECT_EQ(settings[0].photo_config.control_support, (ControlSupport{true, true, true}));
  ASSERT_EQ(settings[0].supported_formats.size(), 6u);
  for (const CaptureFormat& format : settings[0].supported_formats) {
    EXPECT_EQ(format.frame_rate, 20.0f);
    EXPECT_TRUE(format.pixel_format == kCapturePixelI420 || format.pixel_format == kCapturePixelNV12);
  }
  EXPECT_EQ(settings[0].supported_formats[2].width, 640);
}

TEST(SyntheticOptionsTest, DeviceCountsRatesAndKeys) {
  struct Case {
    const char* options;
    size_t devices;
    // Counts are held between 0 and 10 and the rate is capped at kMaxSyntheticFrameRate, while a
    // count that is not a number leaves the default of one device. Keys ignore case, unknown keys
    // are skipped, and both commas and spaces separate options. The -1 row's rate is never
    // compared, as there is no device to look at.
    float rate;
  } cases[] = {
      {"device-count=3", 3, 20.0f},   {"device-count=11", 10, 20.0f}, {"device-count=-1", 0, 0},
      {"device-count=x", 1, 20.0f},   {"fps=30", 1, 30.0f},           {"FPS=30,Device-Count=2", 2, 30.0f},
      {"fps=1000", 1, kMaxSyntheticFrameRate}, {"unknown-key=7", 1, 20.0f}, {"fps=7 device-count=2", 2, 7.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    std::vector<SyntheticDeviceSettings> settings = Parse(c.options);
    ASSERT_EQ(settings.size(), c.devices);
    for (const SyntheticDeviceSettings& device : settings) {
      ASSERT_EQ(device.supported_formats.size(), 6u);  // the rate replaces 20, it is not added
      EXPECT_EQ(device.supported_formats[0].frame_rate, c.rate);
    }
  }
  // The position in the list decides the pixel format: the second device gives Y16 and the third
  // MJPEG.
  std::vector<SyntheticDeviceSettings> three = Parse("device-count=3");
  EXPECT_TRUE(three[0].supported_formats[0].pixel_format == kCapturePixelI420 ||
              three[0].supported_formats[0].pixel_format == kCapturePixelNV12);
  EXPECT_EQ(three[1].supported_formats[0].pixel_format, kCapturePixelY16);
  EXPECT_EQ(three[2].supported_formats[0].pixel_format, kCapturePixelMJPEG);
}

TEST(SyntheticOptionsTest, ControlsCategoriesFailuresAndMalformedTokens) {
  EXPECT_EQ(Parse("controls-support=none")[0].photo_config.control_support, (ControlSupport{}));
  // The flags run pan, tilt, zoom. Unknown names in the list are skipped without spoiling the
  // known ones.
  EXPECT_EQ(Parse("controls-support=pan|zoom|bogus")[0].photo_config.control_support,
            (ControlSupport{true, false, true}));
  EXPECT_EQ(Parse("display-media-type=window")[0].category, 2);
  // Quotes around a value are dropped before it is matched.
  EXPECT_EQ(Parse("display-media-type=\"monitor\"")[0].category, 3);
  EXPECT_EQ(Parse("ownership=client")[0].delivery_mode, FrameDeliveryMode::ClientBuffers);
  EXPECT_EQ(Parse("ownership=other")[0].delivery_mode, FrameDeliveryMode::OwnBuffers);

  // An errors option yields exactly one device, whatever device counts stand before or after it.
  std::vector<SyntheticDeviceSettings> failing = Parse("device-count=4,errors=TakePhotoFails,device-count=2");
  ASSERT_EQ(failing.size(), 1u);
  EXPECT_TRUE(failing[0].photo_config.take_photo_fails);
  EXPECT_FALSE(failing[0].photo_config.get_photo_state_fails);
  EXPECT_TRUE(Parse("errors=GetPhotoStateFails")[0].photo_config.get_photo_state_fails);
  EXPECT_TRUE(Parse("errors=SetPhotoOptionsFails")[0].photo_config.set_photo_options_fails);
  // An unknown failure name or a malformed token empties the whole list, even when a valid
  // device-count came first.
  EXPECT_TRUE(Parse("errors=Nonsense").empty());
  EXPECT_TRUE(Parse("device-count=2,fps").empty());
  EXPECT_TRUE(Parse("a=b=c").empty());
}

TEST(SyntheticFactoryTest, ListsAndCreatesDevicesById) {
  SyntheticDeviceFactory factory(Parse("device-count=2,controls-support=tilt"));
  std::vector<CaptureDeviceInfo> devices;
  factory.GetDevicesInfo([&](std::vector<CaptureDeviceInfo> result) { devices = std::move(result); });
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[1].descriptor.display_name, SyntheticDisplayName(1));
  EXPECT_EQ(devices[1].descriptor.device_id, SyntheticDeviceId(1));
  EXPECT_EQ(devices[1].descriptor.capture_api, kCaptureApiSoftware);
  EXPECT_EQ(devices[1].descriptor.transport, kTransportOther);
  EXPECT_EQ(devices[1].descriptor.control_support, (ControlSupport{false, true, false}));
  EXPECT_EQ(devices[1].supported_formats.size(), 6u);

  EXPECT_TRUE(factory.CreateDevice(devices[0].descriptor).ok());
  CaptureDeviceDescriptor other_case = devices[0].descriptor;
  // No listed device carries this id, so creation must report an error instead of falling back to
  // another device.
  other_case.device_id = "/Synthetic/Video0";
  CreateDeviceResult missing = factory.CreateDevice(other_case);
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(missing.error, kCaptureErrorDeviceCreationFailed);
}

TEST(SyntheticFactoryTest, UnsupportedFormatsAndEmptySettings) {
  SyntheticDeviceSettings settings;
  // The last value is a pixel format the devices do not offer, so no device comes back at all.
  // Empty settings, further down, do give a device, but one that fails when started.
  settings.supported_formats = {{640, 480, 20, 10}};
  EXPECT_EQ(SyntheticDeviceFactory::CreateDeviceWithSettings(settings, nullptr), nullptr);
  SyntheticDeviceFactory factory({settings});
  EXPECT_EQ(factory.CreateDevice({.device_id = ""}).error, kCaptureErrorDeviceCreationFailed);

  // The client is moved into the device and may be gone when the checks run, so it reports through
  // pointers to the test's locals. They start out unset and must be filled in before the client is
  // handed over.
  struct ErrorClient : CaptureClient {
    int32_t* code;
    std::string* message;
    bool* destroyed;
    ~ErrorClient() override { *destroyed = true; }
    // A device without formats must go straight to the error and never report a start.
    void OnStarted() override { ADD_FAILURE(); }
    void OnError(int32_t c, const base::SourceLocation&, const std::string& m) override {
      *code = c;
      *message = m;
    }
    void OnIncomingCapturedData(const uint8_t*, size_t, const CaptureFormat&, int64_t) override {}
  };
  int32_t code = 0;
  std::string message;
  bool destroyed = false;
  auto client = std::make_unique<ErrorClient>();
  client->code = &code;
  client->message = &message;
  client->destroyed = &destroyed;
  std::unique_ptr<CaptureDevice> failing = SyntheticDeviceFactory::CreateDeviceWithSettings({}, nullptr);
  ASSERT_NE(failing, nullptr);
  failing->AllocateAndStart({}, std::move(client));
  EXPECT_EQ(code, kCaptureErrorDeviceCreationFailed);
  EXPECT_EQ(message.size(), 32u);
  // The device itself is still alive here, so this shows that it lets go of the client after a
  // failed start.
  EXPECT_TRUE(destroyed);
}

TEST(SyntheticFactoryTest, DeliverersFollowModeAndFormat) {
  auto state = std::make_shared<SyntheticDeviceState>();
  struct Case {
    FrameDeliveryMode mode;
    int32_t pixel_format;
    bool gpu;
    DelivererKind kind;
    // MJPEG picks the encoding deliverer in both modes, painting in 32-bit colour first. For I420
    // in client mode, the gpu flag decides between the two kinds of lent buffer. The row with
    // pixel format 10 shows that an unknown format falls back to I420 painting.
    int32_t painter_format;
  } cases[] = {
      {FrameDeliveryMode::OwnBuffers, kCapturePixelI420, false, DelivererKind::OwnBuffer, kPainterI420},
      {FrameDeliveryMode::OwnBuffers, kCapturePixelNV12, false, DelivererKind::OwnBuffer, kPainterNV12},
      {FrameDeliveryMode::OwnBuffers, kCapturePixelY16, false, DelivererKind::OwnBuffer, kPainterY16},
      {FrameDeliveryMode::OwnBuffers, kCapturePixelMJPEG, false, DelivererKind::JpegEncoding, kPainterSkia32},
      {FrameDeliveryMode::ClientBuffers, kCapturePixelMJPEG, false, DelivererKind::JpegEncoding, kPainterSkia32},
      {FrameDeliveryMode::ClientBuffers, kCapturePixelI420, false, DelivererKind::ClientBuffer, kPainterI420},
      {FrameDeliveryMode::ClientBuffers, kCapturePixelI420, true, DelivererKind::GpuMemoryBuffer, kPainterI420},
      {FrameDeliveryMode::OwnBuffers, 10, false, DelivererKind::OwnBuffer, kPainterI420},
  };
  for (const Case& c : cases) {
    FrameDelivererFactory factory(c.mode, state, nullptr);
    std::unique_ptr<FrameDeliverer> deliverer = factory.CreateFrameDeliverer({640, 480, 20, c.pixel_format}, c.gpu);
    EXPECT_EQ(deliverer->kind(), c.kind) << c.pixel_format;
    EXPECT_EQ(deliverer->painter().painter_format(), c.painter_format) << c.pixel_format;
  }
}

// Collects frames from a started device until it has `wanted`.
class CollectingClient : public CaptureClient {
 public:
  // Outlives the client, which the device owns, so the test can read the frames whatever happens
  // to the device.
  struct Shared {
    std::mutex lock;
    std::condition_variable changed;
    bool started = false;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<CaptureFormat> formats;
    std::vector<uint8_t> lent;
    int errors = 0;
  };
  explicit CollectingClient(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  void OnStarted() override {
    std::lock_guard hold(shared_->lock);
    shared_->started = true;
  }
  void OnError(int32_t, const base::SourceLocation&, const std::string&) override {
    std::lock_guard hold(shared_->lock);
    ++shared_->errors;
    shared_->changed.notify_all();
  }
  void OnIncomingCapturedData(const uint8_t* data, size_t size, const CaptureFormat& format, int64_t) override {
    std::lock_guard hold(shared_->lock);
    // Frames are copied, so the test can inspect them while the device goes on painting new ones.
    shared_->frames.emplace_back(data, data + size);
    shared_->formats.push_back(format);
    shared_->changed.notify_all();
  }
  std::optional<ClientBuffer> ReserveOutputBuffer(const CaptureFormat&, size_t size) override {
    // Every reservation reuses this one vector, so only one buffer can be lent at a time. Zeroing
    // it makes sure that any other value seen later was painted by the device.
    shared_->lent.assign(size, 0);
    return ClientBuffer{1, shared_->lent.data(), size};
  }
  void OnIncomingCapturedBuffer(const ClientBuffer& buffer, const CaptureFormat& format, int64_t) override {
    // Lent buffers take the same path as pushed frames, so tests count and compare both alike. The
    // call takes the lock itself, so it must not be held here.
    OnIncomingCapturedData(buffer.data, buffer.size, format, 0);
  }

 private:
  std::shared_ptr<Shared> shared_;
};

TEST(SyntheticDeviceTest, StartedDevicesDeliverFramesOfTheChosenFormat) {
  SyntheticDeviceFactory factory(Parse("device-count=3,fps=60"));
  struct Case {
    int index;
    // I420 and NV12 need 115200 bytes and Y16 needs 153600. Zero marks the JPEG device, whose
    // frame size varies.
    size_t bytes;  // 320 x 240
  } cases[] = {{0, 320 * 240 * 3 / 2}, {1, 320 * 240 * 2}, {2, 0}};
  for (const Case& c : cases) {
    CreateDeviceResult created = factory.CreateDevice({.device_id = SyntheticDeviceId(c.index)});
    ASSERT_TRUE(created.ok());
    auto shared = std::make_shared<CollectingClient::Shared>();
    // 330 x 250 is not on offer, so the device must settle on 320 x 240, as the checks below
    // expect.
    created.device->AllocateAndStart({{330, 250, 60, 0}, 0}, std::make_unique<CollectingClient>(shared));
    {
      std::unique_lock hold(shared->lock);
      // Waiting for two frames shows that delivery repeats and does not stop after the first
      // picture.
      ASSERT_TRUE(shared->changed.wait_for(hold, std::chrono::seconds(5), [&] { return shared->frames.size() >= 2; }));
      EXPECT_TRUE(shared->started);
      EXPECT_EQ(shared->formats[0].width, 320);
      EXPECT_EQ(shared->formats[0].height, 240);
      if (c.bytes) {
        EXPECT_EQ(shared->frames[0].size(), c.bytes);
      } else {
        ASSERT_GT(shared->frames[0].size(), 4u);  // a JPEG picture
        EXPECT_EQ(shared->frames[0][0], 0xFF);
        EXPECT_EQ(shared->frames[0][1], 0xD8);
      }
    }
    // The lock was let go with the block above, so a callback blocked on it can complete during
    // the stop.
    created.device->StopAndDeAllocate();
  }
}

TEST(SyntheticDeviceTest, ClientBuffersArePaintedInPlace) {
  SyntheticDeviceFactory factory(Parse("ownership=client,fps=60"));
  CreateDeviceResult created = factory.CreateDevice({.device_id = SyntheticDeviceId(0)});
  ASSERT_TRUE(created.ok());
  auto shared = std::make_shared<CollectingClient::Shared>();
  created.device->AllocateAndStart({{96, 96, 60, 0}, 0}, std::make_unique<CollectingClient>(shared));
  // Declared last and so destroyed first: the lock is released before the device goes away at the
  // end of the test, which has no explicit stop.
  std::unique_lock hold(shared->lock);
  ASSERT_TRUE(shared->changed.wait_for(hold, std::chrono::seconds(5), [&] { return !shared->frames.empty(); }));
  EXPECT_EQ(shared->frames[0].size(), size_t(96 * 96 * 3 / 2));
  // The last byte of a 4:2:0 frame belongs to chroma, where 128 means no colour. The buffer was
  // lent full of zeros, so the device must have written it.
  EXPECT_EQ(shared->frames[0].back(), 128);  // grey chroma
}

TEST(PowerLineFrequencyTest, CountryCodes) {
  EXPECT_EQ(GetPowerLineFrequencyForCountry(""), 0);
  // Results are in hertz.
  EXPECT_EQ(GetPowerLineFrequencyForCountry("US"), 60);
  EXPECT_EQ(GetPowerLineFrequencyForCountry("DE"), 50);
}

}  // namespace
}  // namespace capture
