#include "platform/multipart_body.h"

#include "platform/error.h"

namespace platform {
namespace {

constexpr std::string_view kLineBreak = "\r\n";

// RFC 2046: 1 to 70 of DIGIT / ALPHA / "'()+_,-./:=?" and space, not ending in a space.
bool validBoundary(std::string_view boundary) {
    if (boundary.empty() || boundary.size() > 70 || boundary.back() == ' ')
        return false;
    for (char c : boundary) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum && std::string_view("'()+_,-./:=? ").find(c) == std::string_view::npos)
            return false;
    }
    return true;
}

void requireHeaderText(std::string_view text, std::string_view what) {
    if (text.find_first_of("\"\r\n") != std::string_view::npos) {
        throw Error("The multipart " + std::string(what) + " cannot hold quotation marks or line breaks.");
    }
}

std::string quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

} // namespace

MultipartBody::MultipartBody(std::string boundary) : boundary_(std::move(boundary)) {
    if (!validBoundary(boundary_))
        throw Error("The multipart boundary is not valid.");
}

void MultipartBody::openPart(std::string_view name) {
    requireHeaderText(name, "field name");
    bytes_ += "--" + boundary_ + std::string(kLineBreak);
    bytes_ += "Content-Disposition: form-data; name=" + quoted(name);
}

void MultipartBody::addField(std::string_view name, std::string_view value) {
    openPart(name);
    bytes_ += kLineBreak;
    bytes_ += kLineBreak;
    bytes_ += value;
    bytes_ += kLineBreak;
}

void MultipartBody::addFile(std::string_view name, std::string_view fileName, std::string_view contentType,
                            std::string_view bytes) {
    requireHeaderText(fileName, "file name");
    requireHeaderText(contentType, "content type");
    openPart(name);
    bytes_ += "; filename=" + quoted(fileName);
    bytes_ += kLineBreak;
    bytes_ += "Content-Type: " + std::string(contentType);
    bytes_ += kLineBreak;
    bytes_ += kLineBreak;
    bytes_ += bytes;
    bytes_ += kLineBreak;
}

std::string MultipartBody::contentType() const {
    return "multipart/form-data; boundary=" + boundary_;
}

std::string MultipartBody::finish() && {
    bytes_ += "--" + boundary_ + "--" + std::string(kLineBreak);
    return std::move(bytes_);
}

} // namespace platform
