// Code page 932 bytes of a UTF-8 text, from the C library's converter: an
// encoder independent of the bytes stored in the module.
#pragma once

#include <iconv.h>

#include <string>

inline std::string cp932(const std::string &utf8)
{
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
}
