#pragma once

#include "app/transcription/local_model_descriptor.h"

#include <string>
#include <vector>

namespace vellorquin {

// Where local whisper models come from: the account on the public model hub that publishes the whisper.cpp
// models, the hub's domains that a download may be redirected to (its file storage lives on subdomains),
// and the files it publishes. Deployment values; tests point them at a local server.
struct WhisperModelHub {
    // The account's address; a model's address is this + "/whisper.cpp/resolve/main/" + its file name.
    std::string baseAddress = "https://huggingface.co/ggerganov";
    // A redirect may go to the main domain, a subdomain of it, or a subdomain of the short domain (not the
    // short domain itself), over this scheme only.
    std::string mainDomain = "huggingface.co";
    std::string shortDomain = "hf.co";
    std::string redirectScheme = "https";
    std::vector<LocalModelDescriptor> catalog = LocalModelDescriptor::catalog();

    static WhisperModelHub defaults() { return {}; }

    std::string sourceURL(const LocalModelDescriptor& model) const {
        return baseAddress + "/whisper.cpp/resolve/main/" + model.filename;
    }
};

} // namespace vellorquin
