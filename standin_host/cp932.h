// Code page 932 bytes of a UTF-8 text, the editor's encoding of its texts,
// from the platform's own converter (the C library's iconv, or Windows' code
// pages): an encoder independent of the bytes stored in the module, for the
// loader check and the tests to hold the module's labels to.
#pragma once

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

inline std::string cp932(const std::string &utf8)
{
#ifdef _WIN32
    wchar_t wide[128];
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, wide, 128);
    char bytes[256];
    const int m = n > 0 ? WideCharToMultiByte(932, 0, wide, -1, bytes, 256, nullptr, nullptr) : 0;
    return m > 0 ? std::string(bytes, static_cast<size_t>(m - 1)) : std::string("(no CP932)");
#else
    iconv_t cd = iconv_open("CP932", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return "(iconv lacks CP932)";
    std::string in = utf8;
    char out[256];
    char *inp = in.data(), *outp = out;
    size_t in_left = in.size(), out_left = sizeof out;
    const size_t converted = iconv(cd, &inp, &in_left, &outp, &out_left);
    iconv_close(cd);
    return converted == static_cast<size_t>(-1) ? "(not convertible)" : std::string(out, outp);
#endif
}
