#pragma once

#include <string>

// Addresses of web streams: only http and https are taken.

// Why a recording cannot start from url: the rule every web address is
// checked by (CheckWebAddress), then the URL parser's own; "" when it can.
std::string StartUrlRefusal(const std::string& url);

// ref resolved against base (an absolute URL); "" when either does not parse
// or the result is not http or https.
std::string ResolveUrl(const std::string& base, const std::string& ref);

// The host of an absolute URL, for the texts, as UrlHost gives it (an IPv6
// address without its brackets); "" when it does not parse.
std::string HostOf(const std::string& url);

// The extension of the URL's last path segment, lower case with its dot
// (".mp3"); "" when it has none or it is not a short run of letters and digits.
std::string UrlExtension(const std::string& url);
