#pragma once

#include "app/ui/shell/page_registry.h"

#include <QWidget>
#include <array>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;

namespace vellorquin::ui {

class DiarizationModelsView;
class ProviderConnectionsView;
class DictationSpeedPicker;
class ModelDownloadsView;
class PathField;

// The Models library page: how speech becomes text (the local whisper.cpp tool with a model file, or a cloud
// endpoint), the language model that formats text afterwards, their keys, the local model downloads and the
// speaker models. Its fields edit the store's library and key texts in memory; "Save providers" saves the
// whole library and the keys. The page is built once and updated in place, so that focus and typing survive
// the store's changes.
class ModelsView final : public QWidget {
public:
    explicit ModelsView(PageContext& context, QWidget* parent = nullptr);

    void refresh();

    DictationSpeedPicker* speedPicker() const { return speed_; }
    QPushButton* localSegment() const { return local_; }
    QPushButton* cloudSegment() const { return cloud_; }
    QWidget* localGroup() const { return localGroup_; }
    QWidget* cloudGroup() const { return cloudGroup_; }
    PathField* executableField() const { return executable_; }
    PathField* modelField() const { return model_; }
    QLabel* executableStatus() const { return executableStatus_; }
    QLabel* modelStatus() const { return modelStatus_; }
    ModelDownloadsView* downloads() const { return downloads_; }
    QPushButton* setupLink() const { return setupLink_; }
    const std::vector<QPushButton*>& speechPresetButtons() const { return speechPresets_; }
    QLineEdit* speechEndpoint() const { return speechEndpoint_; }
    QLineEdit* speechModel() const { return speechModel_; }
    QLineEdit* speechKey() const { return speechKey_; }
    QPushButton* languagePresetButton() const { return languagePreset_; }
    QLineEdit* rewriteEndpoint() const { return rewriteEndpoint_; }
    QLineEdit* rewriteModel() const { return rewriteModel_; }
    QPushButton* ollamaButton() const { return ollama_; }
    QLineEdit* rewriteKey() const { return rewriteKey_; }
    DiarizationModelsView* speakerModels() const { return speakers_; }
    ProviderConnectionsView* providerConnections() const { return connections_; }
    QPushButton* saveButton() const { return save_; }

private:
    QWidget* buildSpeechCard();
    QWidget* buildLocalGroup();
    QWidget* buildCloudGroup();
    QWidget* buildLanguageCard();
    QWidget* buildFooter();
    // Runs `change` and reloads the keys when it changed either endpoint, as every endpoint change does.
    void changeEndpoints(const std::function<void()>& change);
    void saveProviders();

    PageContext& context_;
    AppStore& store_;
    DictationSpeedPicker* speed_ = nullptr;
    QPushButton* local_ = nullptr;
    QPushButton* cloud_ = nullptr;
    QWidget* localGroup_ = nullptr;
    QWidget* cloudGroup_ = nullptr;
    PathField* executable_ = nullptr;
    PathField* model_ = nullptr;
    QLabel* executableStatus_ = nullptr;
    QLabel* executableIcon_ = nullptr;
    QLabel* modelStatus_ = nullptr;
    QLabel* modelIcon_ = nullptr;
    ModelDownloadsView* downloads_ = nullptr;
    QPushButton* setupLink_ = nullptr;
    std::vector<QPushButton*> speechPresets_;
    QLineEdit* speechEndpoint_ = nullptr;
    QLineEdit* speechModel_ = nullptr;
    QLineEdit* speechKey_ = nullptr;
    QPushButton* languagePreset_ = nullptr;
    QLineEdit* rewriteEndpoint_ = nullptr;
    QLineEdit* rewriteModel_ = nullptr;
    QPushButton* ollama_ = nullptr;
    QLineEdit* rewriteKey_ = nullptr;
    DiarizationModelsView* speakers_ = nullptr;
    ProviderConnectionsView* connections_ = nullptr;
    QPushButton* save_ = nullptr;
};

} // namespace vellorquin::ui
