#include "platform/error.h"
#include "platform/http.h"
#include "platform/multipart_body.h"
#include "testing/local_http_server.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(MultipartBody, LaysOutPartsByteForByte) {
    MultipartBody body("Lumaret-B");
    body.addField("model", "whisper-1");
    body.addField("language", "");
    body.addFile("file", "recording.wav", "audio/wav", std::string("RIFF\0\r\n", 7));
    EXPECT_EQ(body.contentType(), "multipart/form-data; boundary=Lumaret-B");
    constexpr char kExpected[] =
        "--Lumaret-B\r\n"
        "Content-Disposition: form-data; name=\"model\"\r\n"
        "\r\n"
        "whisper-1\r\n"
        "--Lumaret-B\r\n"
        "Content-Disposition: form-data; name=\"language\"\r\n"
        "\r\n"
        "\r\n"
        "--Lumaret-B\r\n"
        "Content-Disposition: form-data; name=\"file\"; filename=\"recording.wav\"\r\n"
        "Content-Type: audio/wav\r\n"
        "\r\n"
        "RIFF\0\r\n\r\n"
        "--Lumaret-B--\r\n";
    EXPECT_EQ(std::move(body).finish(), std::string(kExpected, sizeof(kExpected) - 1));
}

TEST(MultipartBody, RefusesTextThatWouldBreakItsStructure) {
    const auto boundaryRefused = [](std::string boundary) {
        try {
            MultipartBody body(std::move(boundary));
        } catch (const Error&) {
            return true;
        }
        return false;
    };
    EXPECT_TRUE(boundaryRefused(""));
    EXPECT_TRUE(boundaryRefused(std::string(71, 'a')));
    EXPECT_TRUE(boundaryRefused("ends with space "));
    EXPECT_TRUE(boundaryRefused("line\r\nbreak"));
    EXPECT_TRUE(boundaryRefused("quote\""));
    EXPECT_FALSE(boundaryRefused(std::string(70, 'a')));
    EXPECT_FALSE(boundaryRefused("Lumaret-6F9619FF-8B86-D011-B42D-00C04FC964FF"));

    MultipartBody body("b");
    EXPECT_THROW(body.addField("na\"me", "v"), Error);
    EXPECT_THROW(body.addField("name\r\nX-Injected: 1", "v"), Error);
    EXPECT_THROW(body.addFile("file", "a\".wav", "audio/wav", ""), Error);
    EXPECT_THROW(body.addFile("file", "a.wav", "audio/wav\r\nX: y", ""), Error);
    // Values and file bytes are data: anything goes.
    EXPECT_NO_THROW(body.addField("name", "va\"lue\r\n"));
}

TEST(MultipartBody, ServerReadsTheFieldsAndFileBack) {
    testing_support::NoProxyEnvironment noProxy;
    testing_support::LocalHttpServer server;
    httplib::MultipartFormDataMap received;
    server.routes().Post("/upload", [&](const httplib::Request& request, httplib::Response& response) {
        received = request.files;
        response.set_content("{}", "application/json");
    });
    const auto serving = server.start();

    std::string audio(100'000, '\0');
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] = static_cast<char>(i * 7);
    audio.replace(500, 15, "\r\n--Lumaret-X\r\n"); // a look-alike delimiter without its own boundary
    MultipartBody body("Lumaret-6F9619FF-8B86-D011-B42D-00C04FC964FF");
    body.addField("model", "whisper-1");
    body.addField("timestamp_granularities[]", "segment");
    body.addFile("file", "recording.wav", "audio/wav", audio);

    HttpRequest request;
    request.method = "POST";
    request.url = server.url("/upload");
    request.headers.add("Content-Type", body.contentType());
    request.body = std::move(body).finish();
    EXPECT_EQ(Http::send(request).status, 200);

    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received.find("model")->second.content, "whisper-1");
    EXPECT_EQ(received.find("timestamp_granularities[]")->second.content, "segment");
    const auto& file = received.find("file")->second;
    EXPECT_EQ(file.filename, "recording.wav");
    EXPECT_EQ(file.content_type, "audio/wav");
    EXPECT_TRUE(file.content == audio) << "the file bytes differ";
}

} // namespace
} // namespace platform
