#include "testing/platform/fake_speech_recognition.h"

#include <algorithm>
#include <utility>

namespace platform {
namespace {

class FakeTask final : public SpeechRecognitionTask {
public:
    explicit FakeTask(std::shared_ptr<FakeSpeechRecognition::Task> record) : record_(std::move(record)) {}
    void append(int sampleRate, int channels, std::span<const float> interleaved) override {
        ++record_->appends;
        record_->lastSampleRate = sampleRate;
        record_->lastChannels = channels;
        record_->framesAppended += channels > 0 ? interleaved.size() / static_cast<std::size_t>(channels) : 0;
    }
    void endAudio() override { record_->audioEnded = true; }
    void cancel() override { record_->cancelled = true; }

private:
    std::shared_ptr<FakeSpeechRecognition::Task> record_;
};

class FakeRecognizer final : public SpeechRecognizer {
public:
    FakeRecognizer(FakeSpeechRecognition& owner, std::string locale)
        : owner_(owner), locale_(std::move(locale)) {}
    std::string localeIdentifier() const override { return locale_; }
    bool supportsOnDeviceRecognition() const override {
        return !owner_.onDeviceLost &&
               std::ranges::find(owner_.withoutOnDevice, locale_) == owner_.withoutOnDevice.end();
    }
    std::shared_ptr<SpeechRecognitionTask> recognize(SpeechTaskOptions options,
                                                     SpeechEventHandler handler) override {
        auto record = std::make_shared<FakeSpeechRecognition::Task>();
        record->locale = locale_;
        record->contextualStrings = std::move(options.contextualStrings);
        record->handler = std::move(handler);
        owner_.tasks.push_back(record);
        return std::make_shared<FakeTask>(record);
    }

private:
    FakeSpeechRecognition& owner_;
    std::string locale_;
};

} // namespace

std::unique_ptr<SpeechRecognizer> FakeSpeechRecognition::makeRecognizer(const std::string& localeIdentifier) {
    recognizersMade.push_back(localeIdentifier);
    if (std::ranges::find(refused, localeIdentifier) != refused.end() ||
        std::ranges::find(locales, localeIdentifier) == locales.end())
        return nullptr;
    return std::make_unique<FakeRecognizer>(*this, localeIdentifier);
}

} // namespace platform
