// Transient messages, notice boxes and the status colours of both themes.
#include "services/Localization.h"
#include "ui/Messages.h"
#include "ui/NoticeBox.h"
#include "ui/Theme.h"

#include "FakeHost.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

using namespace ferro;

// QColor::name() returns lowercase "#rrggbb" without alpha, so the expected strings are lowercase
// and a change in opacity alone would not show here.
TEST(StatusColors, LightAndDarkSets)
{
    const ui::StatusColors light = ui::StatusColors::light();
    const ui::StatusColors dark = ui::StatusColors::dark();
    EXPECT_EQ(light.good.name(), QStringLiteral("#0f7a4d"));
    EXPECT_EQ(light.bad.name(), QStringLiteral("#b4382a"));
    EXPECT_EQ(light.caution.name(), QStringLiteral("#8a5a00"));
    EXPECT_EQ(dark.good.name(), QStringLiteral("#4ade9a"));
    EXPECT_EQ(dark.bad.name(), QStringLiteral("#ff8a7a"));
    EXPECT_EQ(dark.caution.name(), QStringLiteral("#f2b84b"));
    // Before any theme is applied the light set serves.
    EXPECT_EQ(ui::StatusColors::current().bad, light.bad);
}

namespace {

// The contrast ratio of two colours as WCAG 2 defines it.
double contrast(const QColor& a, const QColor& b)
{
    // Each sRGB channel is made linear before it is weighted. White comes to 1.0 and black to 0,
    // which gives 1.05 / 0.05 = 21, the highest ratio there is.
    auto luminance = [](const QColor& c) {
        auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter and two equal
    // colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

TEST(Theme, TextFieldsStandOutFromTheirCardInBothThemes)
{
    for (ui::Brightness brightness : {ui::Brightness::light, ui::Brightness::dark}) {
        ui::applyTheme(brightness);
        // Read again after each applyTheme: the palette is a copy and would keep the colours of
        // the theme before.
        const QPalette palette = QApplication::palette();
        const QColor card = palette.color(QPalette::Base);
        // WCAG asks for 3.0 at the edge of a control and 4.5 for normal text. The border is
        // measured against both its neighbours, the card outside and the field's fill inside.
        EXPECT_GE(contrast(ui::fieldBorderColor(), card), 3.0) << int(brightness);
        EXPECT_GE(contrast(ui::fieldBorderColor(), ui::fieldBackgroundColor()), 3.0) << int(brightness);
        EXPECT_GE(contrast(palette.color(QPalette::Text), ui::fieldBackgroundColor()), 4.5) << int(brightness);
        EXPECT_GE(contrast(palette.color(QPalette::PlaceholderText), ui::fieldBackgroundColor()), 4.5)
            << int(brightness);
    }
    // The theme belongs to the whole application, so light is put back for whatever runs next in
    // this process.
    ui::applyTheme(ui::Brightness::light);
}

TEST(NoticeBox, ColourFollowsKindAndThemeTextStaysPlain)
{
    for (ui::Brightness brightness : {ui::Brightness::light, ui::Brightness::dark}) {
        ui::applyTheme(brightness);
        const ui::StatusColors colours = ui::StatusColors::current();
        EXPECT_EQ(colours.bad,
                  brightness == ui::Brightness::dark ? ui::StatusColors::dark().bad : ui::StatusColors::light().bad);
        // The tags are there on purpose: a label that guessed its format would show bold text and
        // lose them.
        ui::NoticeBox error(QStringLiteral("<b>Wrong password.</b>"), ui::NoticeBox::Kind::error);
        ui::NoticeBox notice(QStringLiteral("Sample file added."), ui::NoticeBox::Kind::notice);
        EXPECT_EQ(error.colour(), colours.bad);
        EXPECT_EQ(notice.colour(), colours.caution);
        // The inside is tinted with the colour at 8 % over the page.
        error.resize(300, 60);
        const QColor page = error.palette().color(QPalette::Window);
        // The page is painted by hand because DrawChildren alone leaves out the window background;
        // the tint then blends over a known colour.
        QImage image(error.size(), QImage::Format_ARGB32);
        image.fill(page);
        error.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        // Halfway across and close to the top, where the check needs to meet neither the frame nor
        // the text.
        const QColor inside = image.pixelColor(150, 5);
        // With a page channel of 255 and the light set's red of 180, this is 234.6 + 14.4 = 249.
        // The tolerance of 2 takes up rounding.
        EXPECT_NEAR(inside.red(), page.red() * 0.92 + colours.bad.red() * 0.08, 2);
        EXPECT_NEAR(inside.green(), page.green() * 0.92 + colours.bad.green() * 0.08, 2);
        EXPECT_NEAR(inside.blue(), page.blue() * 0.92 + colours.bad.blue() * 0.08, 2);
        auto* text = error.findChild<QLabel*>(QStringLiteral("noticeText"));
        EXPECT_EQ(text->textFormat(), Qt::PlainText);
        EXPECT_EQ(text->text(), QStringLiteral("<b>Wrong password.</b>"));
        error.setKind(ui::NoticeBox::Kind::notice);
        EXPECT_EQ(error.colour(), colours.caution);
    }
    ui::applyTheme(ui::Brightness::light);
}

TEST(ShowMessage, QueuedFourSecondsEachAndTranslated)
{
    // Static, since the work initLocalization starts goes on after the call returns and the host
    // should outlive it.
    static FakeHost host;
    ferro::initLocalization(host);
    ASSERT_TRUE(QTest::qWaitFor([] { return languageMenuEnabled(); }, 5000));
    ferro::setLanguage(QStringLiteral("de"));
    // The switch completes later, in the event loop; a message shown before that could be looked
    // up in the old language.
    ASSERT_TRUE(QTest::qWaitFor([] { return currentLanguage().code() == QLatin1String("de"); }));

    QWidget window;
    window.resize(800, 600);
    // Messages are asked for through a child, to see that the bar attaches itself to the window
    // around it.
    auto* inner = new QLabel(&window);
    window.show();

    ui::showMessage(inner, QStringLiteral("Password copied. Keep it somewhere safe."));
    ui::showMessage(inner, QStringLiteral("Choose up to 500 files at a time."));
    ui::showMessage(inner, QStringLiteral("Nothing translates this text."));
    ui::MessageBar* bar = ui::MessageBar::of(inner);
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->parentWidget(), &window);
    EXPECT_EQ(bar->currentText(), ferro::tr("Password copied. Keep it somewhere safe."));
    // Together with the line above this proves a translation: a tr() that returned its input would
    // pass the first check alone.
    EXPECT_NE(bar->currentText(), QStringLiteral("Password copied. Keep it somewhere safe."));
    // The first message is on show and two wait. No event loop has run since they were queued, so
    // no timer can have moved them on.
    EXPECT_EQ(bar->pendingCount(), 2);
    EXPECT_TRUE(bar->isVisible());
    // At the bottom of the window.
    EXPECT_GT(bar->geometry().top(), window.height() / 2);

    // The number rule: the German form with {n}, filled with 500.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->pendingCount() == 1; }, ui::kMessageMillis + 1000));
    EXPECT_TRUE(bar->currentText().contains(QStringLiteral("500")));
    EXPECT_NE(bar->currentText(), QStringLiteral("Choose up to 500 files at a time."));

    // The count drops when the next message takes over, so each wait allows one message's full
    // time and a second to spare.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->pendingCount() == 0; }, ui::kMessageMillis + 1000));
    EXPECT_EQ(bar->currentText(), QStringLiteral("Nothing translates this text."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bar->isVisible(); }, ui::kMessageMillis + 1000));
    EXPECT_EQ(bar->currentText(), QString());
}
