// The engine over Qt: the loaded application library with its messaging and
// assets. A view controller takes it over and starts the application on it.
#pragma once

#include "FileAssetLoader.h"
#include "LocalMessenger.h"
#include "ferro/engine/AppHost.h"
#include "ferro/engine/Embedding.h"

#include <QLibrary>
#include <QPointer>
#include <QWidget>
#include <QStringList>

#include <memory>

namespace ferro::engine {

class QtEngine final : public Engine {
public:
    // Resolves the project's data folder, loads the application library and
    // resolves its entry point; nullptr (and a logged reason) when either fails.
    static std::unique_ptr<QtEngine> create(const EngineProject& project);
    ~QtEngine() override;

    void reloadSystemFonts() override;

    LocalMessenger& messenger() { return m_messenger; }
    FileAssetLoader& assets() { return *m_assets; }
    const QStringList& arguments() const { return m_arguments; }
    const EngineProject& project() const { return m_project; }

    // Runs the application's entry point once; later calls do nothing.
    void runEntryPoint(AppHost* host);
    // The widget tree the font reload refreshes (the view controller's view).
    void setView(QWidget* view) { m_view = view; }

private:
    QtEngine() = default;

    EngineProject m_project;  // with absolute paths
    QStringList m_arguments;
    std::unique_ptr<QLibrary> m_library;
    AppEntryPoint m_entryPoint = nullptr;
    bool m_started = false;
    LocalMessenger m_messenger;
    std::unique_ptr<FileAssetLoader> m_assets;
    QPointer<QWidget> m_view;
};

// Resolves a relative path against the folder that holds the executable.
QString resolveAgainstExecutable(const QString& path);

}  // namespace ferro::engine
