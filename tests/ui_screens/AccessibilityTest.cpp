// What assistive technology hears of the Unlock screen's notices: the error
// as an alert, the result line as a status, each named by its text. (The
// offscreen platform has no accessibility bridge, so the announcements
// themselves cannot be observed here.)
#include "ScreenTestSupport.h"

#include "ui/UnlockScreen.h"

#include <QAccessible>

namespace ferro::testing {
namespace {

TEST(Accessibility, WrongPasswordIsAnAlertAndTheResultAStatus)
{
    core::AppController controller;
    controller.selectMode(core::AppMode::unlock);
    const core::Bytes locked = lowCostAgeFile("hello", "right password");
    controller.setLockedFile(core::ChosenFile{"note.txt.age", std::make_shared<const core::Bytes>(locked)});
    Hosted<ui::UnlockScreen> unlock(controller);
    auto* error = unlock.part<ui::NoticeBox>("errorNotice");
    auto* result = unlock.part<ui::NoticeBox>("resultNotice");
    ASSERT_TRUE(error && result);

    QLineEdit* field = unlock.field("unlockPasswordField");
    QTest::keyClicks(field, QStringLiteral("wrong password"));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return unlock.shown("errorNotice"); }));
    QAccessibleInterface* errorFace = QAccessible::queryAccessibleInterface(error);
    ASSERT_NE(errorFace, nullptr);
    EXPECT_EQ(errorFace->role(), QAccessible::AlertMessage);
    EXPECT_EQ(errorFace->text(QAccessible::Name), QStringLiteral("Wrong password."));

    retype(field, QStringLiteral("right password"));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return unlock.shown("resultNotice"); }));
    QAccessibleInterface* resultFace = QAccessible::queryAccessibleInterface(result);
    ASSERT_NE(resultFace, nullptr);
    EXPECT_EQ(resultFace->role(), QAccessible::StatusBar);
    EXPECT_TRUE(resultFace->text(QAccessible::Name).startsWith(QStringLiteral("Unlocked \"note.txt\"")));
}

}  // namespace
}  // namespace ferro::testing
