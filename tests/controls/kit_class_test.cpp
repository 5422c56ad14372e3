#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>

#include <gtest/gtest.h>

#include <memory>

#include "controls/vel_button.h"
#include "controls/vel_edit.h"
#include "controls/vel_pad.h"
#include "controls/vel_slider.h"
#include "controls/vel_static.h"

namespace murmova::test {
namespace {

// Each kit class answers kind-of queries under its own name and under the Qt class whose
// behaviour it takes over.
TEST(KitClasses, ReportTheirOwnClassNames) {
    const struct {
        std::unique_ptr<QWidget> control;
        const char* name;
        const char* base;
    } cases[] = {
        {std::make_unique<CVelButton>(), "murmova::CVelButton", "QAbstractButton"},
        {std::make_unique<CVelSlider>(), "murmova::CVelSlider", "QSlider"},
        {std::make_unique<CVelEdit>(), "murmova::CVelEdit", "QLineEdit"},
        {std::make_unique<CVelStatic>(), "murmova::CVelStatic", "QLabel"},
        {std::make_unique<CVelPad>(), "murmova::CVelPad", "QWidget"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(c.control->metaObject()->className(), c.name);
        EXPECT_TRUE(c.control->inherits(c.name));
        EXPECT_TRUE(c.control->inherits(c.base));
    }
}

}  // namespace
}  // namespace murmova::test
