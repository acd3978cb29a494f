#pragma once

#include <string>
#include <string_view>

namespace platform {

// A multipart/form-data body built as bytes, parts in the order they are added:
//   "--" boundary CRLF "Content-Disposition: form-data; name=" quoted name [ "; filename=" quoted name ]
//   CRLF [ "Content-Type: " type CRLF ] CRLF bytes CRLF ... "--" boundary "--" CRLF
// Throws platform::Error for a boundary outside RFC 2046 or a name or type with a quote or line break,
// which would change the structure of the body.
class MultipartBody {
public:
    explicit MultipartBody(std::string boundary);

    void addField(std::string_view name, std::string_view value);
    void addFile(std::string_view name, std::string_view fileName, std::string_view contentType,
                 std::string_view bytes);

    // The Content-Type header value: "multipart/form-data; boundary=" and the boundary.
    std::string contentType() const;
    // The body with its closing delimiter.
    std::string finish() &&;

private:
    void openPart(std::string_view name);

    std::string boundary_;
    std::string bytes_;
};

} // namespace platform
