// The image fetch of the capture command host: http URLs are loaded through the session's loaders
// from a server of the test's own on 127.0.0.1 and answered decoded; data URLs decode in place;
// file URLs (and other schemes) load nothing and answer an empty bitmap.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/task/message_loop.h"
#include "engine/browser/capture_host/capture_command_host.h"
#include "engine/common/image/codecs.h"
#include "engine/common/image/image_value.h"

namespace engine {
namespace {

// A 2 x 1 PNG: one opaque red pixel, one opaque blue one.
std::vector<uint8_t> TestPng() {
  // In r, g, b, a order the blue byte of the second pixel is at index 6; after decoding to b, g,
  // r, a it is at index 4.
  const uint8_t rgba[] = {255, 0, 0, 255, 0, 0, 255, 255};
  std::vector<uint8_t> png;
  EXPECT_TRUE(image::EncodeRgbaPng(rgba, 2, 1, 8, &png));
  return png;
}

// Answers one HTTP request with `body` as image/png, then closes.
class OneShotServer {
 public:
  // The address leaves the port at 0, so the system picks a free one and getsockname reads it back
  // for Url. The socket is already listening when the constructor returns, so a client may connect
  // before the thread has reached accept.
  explicit OneShotServer(std::vector<uint8_t> body) : body_(std::move(body)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(listen(listener_, 1), 0);
    socklen_t length = sizeof(address);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, because Serve uses the listening socket set up above.
    thread_ = std::thread([this] { Serve(); });
  }
  ~OneShotServer() {
    // Wakes an accept that is still waiting when no request ever came; without it the join below
    // could block for good.
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int requests() const { return requests_; }

 private:
  void Serve() {
    const int connection = accept(listener_, nullptr, nullptr);
    // The way out when the destructor shuts the listener first; nothing is counted as a request.
    if (connection < 0) return;
    std::string request;
    char buffer[1024];
    // The request head may arrive in several pieces, so reading goes on until its closing blank
    // line, or until the client closes or the read fails.
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = read(connection, buffer, sizeof(buffer));
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
    }
    ++requests_;
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                             std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n";
    (void)!write(connection, head.data(), head.size());
    (void)!write(connection, body_.data(), body_.size());
    close(connection);
  }
  std::vector<uint8_t> body_;
  int listener_ = -1;
  int port_ = 0;
  int requests_ = 0;
  std::thread thread_;
};

// The message loop is declared before the network context, so it is built first and destroyed
// last, and is there for the context's whole life.
class CaptureCommandHostTest : public ::testing::Test {
 protected:
  // Fetches `url` and runs the loop until the answer comes.
  graphics::Bitmap Fetch(CaptureCommandHost& host, const std::string& url) {
    graphics::Bitmap got;
    bool answered = false;
    base::RunLoop loop;
    // The callback gets pointers to this function's locals, which stay valid because Fetch does
    // not return before the answer has come.
    host.FetchImage(capture::ImageSourceRecord{url, "", {}}, 0, 0,
                    base::BindOnce(
                        [](graphics::Bitmap* out, bool* done, base::RunLoop* l, capture::CaptureBitmap bitmap) {
                          *out = std::move(bitmap);
                          *done = true;
                          l->Quit();
                        },
                        &got, &answered, &loop));
    // Data URLs and refused URLs are answered inside FetchImage, before the loop runs. The flag
    // then skips the wait, so the result does not hang on how a Quit before Run is treated.
    if (!answered) loop.Run();
    return got;
  }

  base::MessageLoop message_loop_;
  NetworkContext context_{{}};
};

TEST_F(CaptureCommandHostTest, HttpImagesAreLoadedAndDecoded) {
  OneShotServer server(TestPng());
  CaptureCommandHost host(context_.CreateUrlLoaderFactory());
  const graphics::Bitmap bitmap = Fetch(host, server.Url("/picture.png"));
  EXPECT_EQ(server.requests(), 1);
  // These assertions stop the test on an empty bitmap, before the pixel reads below would use its
  // null pointer.
  ASSERT_EQ(bitmap.width(), 2);
  ASSERT_EQ(bitmap.height(), 1);
  EXPECT_EQ(bitmap.color_type(), graphics::kBgra8888ColorType);
  // Four bytes a pixel: the red one is 0, 0, 255, 255 at indexes 0 to 3, and the blue one starts
  // at index 4 with its blue byte.
  const auto* pixels = static_cast<const uint8_t*>(bitmap.pixels());
  EXPECT_EQ(pixels[2], 255);  // red, in b, g, r, a order
  EXPECT_EQ(pixels[4], 255);  // blue
}

TEST_F(CaptureCommandHostTest, FileUrlsLoadNothing) {
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "capture_host_test.png";
  {
    // The file holds an image that decodes, so an empty answer shows the URL was refused rather
    // than the picture being bad.
    const std::vector<uint8_t> png = TestPng();
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
  }
  CaptureCommandHost host(context_.CreateUrlLoaderFactory());
  for (const std::string& url : {"file://" + file.string(), std::string("brontile://settings/icon.png"),
                                std::string("not a url")}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(Fetch(host, url).pixels(), nullptr);
  }
  // One host served all the URLs, so this single count covers every pass of the loop.
  EXPECT_EQ(host.loads_started(), 0);
  std::filesystem::remove(file);
}

TEST_F(CaptureCommandHostTest, DataUrlsDecodeInPlace) {
  CaptureCommandHost host(context_.CreateUrlLoaderFactory());
  const graphics::Bitmap bitmap = Fetch(host, image::PngBytesToDataUrl(TestPng()));
  EXPECT_EQ(bitmap.width(), 2);
  // The image was decoded and still counts as no load: the counter goes up only for http and
  // https.
  EXPECT_EQ(host.loads_started(), 0);
  EXPECT_TRUE(IsFetchableImageUrl("https://example.test/a.png"));
  // Upper case does not get a file URL past the scheme check.
  EXPECT_FALSE(IsFetchableImageUrl("FILE:///etc/passwd"));
}

}  // namespace
}  // namespace engine
