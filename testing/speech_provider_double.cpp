// A speech provider for end-to-end runs of the real program: an OpenAI-compatible transcription endpoint on
// 127.0.0.1 that answers every upload with one fixed text.
//   speech_provider_double <text>
// Prints the port it listens on as the first line of standard output, then one line per upload it answered;
// runs until it is killed.

#include "testing/local_http_server.h"

#include <cstdio>
#include <exception>
#include <httplib.h>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: speech_provider_double <text>\n";
        return 2;
    }
    const std::string reply = nlohmann::json{{"text", argv[1]}}.dump();
    try {
        testing_support::LocalHttpServer server;
        server.routes().Post(
            "/v1/audio/transcriptions", [&](const httplib::Request& request, httplib::Response& response) {
                if (!request.is_multipart_form_data() || !request.has_file("file")) {
                    response.status = 400;
                    response.set_content(R"({"error":{"message":"no audio file"}})", "application/json");
                    return;
                }
                response.set_content(reply, "application/json");
                std::cout << "answered an upload of " << request.get_file_value("file").content.size()
                          << " bytes" << std::endl;
            });
        const auto serving = server.start();
        std::cout << server.port() << std::endl;
        for (;;)
            ::pause();
    } catch (const std::exception& failure) {
        std::cerr << "speech_provider_double: " << failure.what() << "\n";
        return 1;
    }
}
