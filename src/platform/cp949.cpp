#include "cp949.h"

#include <cerrno>
#include <iconv.h>

namespace {

// One conversion with a converter of its own: iconv_t is not shared between threads.
class Converter {
public:
    Converter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~Converter()
    {
        if (Ok()) {
            iconv_close(m_cd);
        }
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool Ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // Converts as much as it can; returns false on the first bad sequence,
    // with *consumed bytes of input converted into out.
    bool Convert(const std::string& in, size_t start, std::string* out, size_t* consumed)
    {
        char* src = const_cast<char*>(in.data()) + start;
        size_t src_left = in.size() - start;
        char buf[256];
        bool ok = true;
        while (src_left > 0) {
            char* dst = buf;
            size_t dst_left = sizeof buf;
            size_t r = iconv(m_cd, &src, &src_left, &dst, &dst_left);
            out->append(buf, static_cast<size_t>(dst - buf));
            if (r == static_cast<size_t>(-1) && errno != E2BIG) {
                ok = false;
                break;
            }
        }
        if (ok) {  // flush any shift state
            char* dst = buf;
            size_t dst_left = sizeof buf;
            iconv(m_cd, nullptr, nullptr, &dst, &dst_left);
            out->append(buf, static_cast<size_t>(dst - buf));
        } else {
            iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        }
        *consumed = static_cast<size_t>(src - in.data()) - start;
        return ok;
    }

private:
    iconv_t m_cd;
};

bool ConvertWhole(const char* to, const char* from, const std::string& in, std::string* out)
{
    Converter conv(to, from);
    if (!conv.Ok()) {
        return false;
    }
    std::string result;
    size_t consumed = 0;
    if (!conv.Convert(in, 0, &result, &consumed)) {
        return false;
    }
    *out = std::move(result);
    return true;
}

}  // namespace

bool Cp949ToUtf8(const std::string& cp949, std::string* out)
{
    return ConvertWhole("UTF-8", "CP949", cp949, out);
}

bool Utf8ToCp949(const std::string& utf8, std::string* out)
{
    return ConvertWhole("CP949", "UTF-8", utf8, out);
}

std::string Cp949ToUtf8Lossy(const std::string& cp949, char replacement)
{
    Converter conv("UTF-8", "CP949");
    std::string result;
    if (!conv.Ok()) {
        for (unsigned char c : cp949) {
            result.push_back(c < 0x80 ? static_cast<char>(c) : replacement);
        }
        return result;
    }
    size_t pos = 0;
    while (pos < cp949.size()) {
        size_t consumed = 0;
        if (conv.Convert(cp949, pos, &result, &consumed)) {
            break;
        }
        pos += consumed;
        result.push_back(replacement);
        ++pos;  // skip the byte that did not convert
    }
    return result;
}
