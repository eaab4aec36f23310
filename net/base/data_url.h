// The data URL reader: "data:[<media type>][;<parameter>=<value>]*[;base64],<data>".
//
//   std::string mime, charset, data;
//   if (net::ParseDataUrl(url, &mime, &charset, &data)) ...
//
// The media type keeps the letter case it was written in (callers compare it exactly); an absent
// or malformed one reads as "text/plain" with charset "US-ASCII". The charset parameter is given
// as written, without quotes. The data is percent-decoded, then, with ";base64", base64-decoded
// with ASCII white space ignored and padding optional. A fragment ("#...") is not data.
#ifndef BRONTILE_NET_BASE_DATA_URL_H_
#define BRONTILE_NET_BASE_DATA_URL_H_

#include <string>
#include <string_view>

#include "net/base/url.h"

namespace net {

// False, with the outputs untouched, for a URL of another scheme, one without a comma, or base64
// data that does not decode.
bool ParseDataUrl(const Url& url, std::string* mime_type, std::string* charset, std::string* data);
bool ParseDataUrl(std::string_view url, std::string* mime_type, std::string* charset,
                  std::string* data);

}  // namespace net

#endif  // BRONTILE_NET_BASE_DATA_URL_H_
