#include "editor/BuiltInTypeface.h"

#include "VantrelFonts.h"

namespace brisoll::vantrel
{

juce::Typeface::Ptr BuiltInTypeface::faceFor(const juce::Font& font)
{
    // Made once and kept: fonts hold on to their faces beyond any editor's life.
    static const auto plain = juce::Typeface::createSystemTypefaceFor(
        vantrelFonts::DejaVuSans_ttf, static_cast<size_t>(vantrelFonts::DejaVuSans_ttfSize));
    static const auto bold = juce::Typeface::createSystemTypefaceFor(
        vantrelFonts::DejaVuSansBold_ttf,
        static_cast<size_t>(vantrelFonts::DejaVuSansBold_ttfSize));
    return font.isBold() ? bold : plain;
}

class BuiltInTypeface::Default : public juce::LookAndFeel_V4
{
public:
    Default()
        : previous(&juce::LookAndFeel::getDefaultLookAndFeel())
    {
        // Faces found before would otherwise stay in the framework's cache.
        juce::Typeface::clearTypefaceCache();
        juce::LookAndFeel::setDefaultLookAndFeel(this);
    }

    ~Default() override
    {
        if (&juce::LookAndFeel::getDefaultLookAndFeel() == this)
            juce::LookAndFeel::setDefaultLookAndFeel(previous.get());
        juce::Typeface::clearTypefaceCache();
    }

    juce::Typeface::Ptr getTypefaceForFont(const juce::Font& font) override
    {
        if (font.getTypefaceName() == juce::Font::getDefaultSansSerifFontName())
            return faceFor(font);
        return juce::LookAndFeel_V4::getTypefaceForFont(font);
    }

private:
    juce::WeakReference<juce::LookAndFeel> previous;
};

BuiltInTypeface::BuiltInTypeface()
{
    // Editors live on the message thread alone.
    static std::weak_ptr<Default> current;
    installed = current.lock();
    if (installed == nullptr)
    {
        installed = std::make_shared<Default>();
        current = installed;
    }
}

} // namespace brisoll::vantrel
