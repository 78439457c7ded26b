#include "standalone/StandaloneWindow.h"

#include <memory>

namespace brisoll::vantrel
{

/** The Standalone application: the framework's own, but with a window that fits its screen. */
class StandaloneApp : public juce::JUCEApplication
{
public:
    StandaloneApp()
    {
        // Where the framework's application keeps them, so that earlier settings still load.
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
        options.folderName = "~/.config";
        properties.setStorageParameters(options);
    }

    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted(const juce::String&) override {}

    void initialise(const juce::String&) override
    {
        window =
            std::make_unique<StandaloneWindow>(getApplicationName(), properties.getUserSettings());
        window->setVisible(true);
    }

    void shutdown() override
    {
        window = nullptr;
        properties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (window != nullptr)
            window->pluginHolder->savePluginState();
        // An open dialog or menu is given time to close first.
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
            juce::Timer::callAfterDelay(100,
                                        []
                                        {
                                            if (auto* app =
                                                    juce::JUCEApplicationBase::getInstance())
                                                app->systemRequestedQuit();
                                        });
        else
            quit();
    }

private:
    juce::ApplicationProperties properties;
    std::unique_ptr<StandaloneWindow> window;
};

} // namespace brisoll::vantrel

START_JUCE_APPLICATION(brisoll::vantrel::StandaloneApp)
