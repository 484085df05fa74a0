/*
 * Checks the gain panel through its widgets and the scale triple it writes as XML. One tab builds
 * the triple from RGB gains, the other from a colour temperature, and a cleared enabled box gives
 * zeros. scale() strips the fixed tags; scriptedPicker() replaces the colour dialog and answers
 * with picked_colour.
 */
#include "QtTestEnvironment.h"
#include "qt/LayerControl.h"

#include <QColor>
#include <gtest/gtest.h>

namespace
{
std::string scale(const LayerControl& c)
{
	const std::string xml = c.getXml();
	const std::string open = "<layer_control><scale>", close = "</scale></layer_control>";
	// ASSERT macros work only in functions returning void, so the tag checks use EXPECT and carry
	// on.
	EXPECT_EQ(0u, xml.find(open));
	EXPECT_EQ(xml.size() - close.size(), xml.rfind(close));
	return xml.substr(open.size(), xml.size() - open.size() - close.size());
}

QColor picked_colour;
QColor scriptedPicker(const QColor& initial, QWidget*, const QString& title)
{
	EXPECT_EQ(QColor(255, 255, 255), initial);
	EXPECT_EQ("Pick Colour", title);
	return picked_colour;
}
} // namespace

TEST(LayerControl, StartsAtDefaults)
{
	LayerControl c;
	EXPECT_EQ(0, c.LayerGroup->currentIndex());
	EXPECT_EQ("RGB", c.LayerGroup->tabText(0));
	EXPECT_EQ("Temp.", c.LayerGroup->tabText(1));
	EXPECT_DOUBLE_EQ(1.088, c.X_gain_spinbox->value());
	EXPECT_DOUBLE_EQ(0.976, c.Y_gain_spinbox->value());
	EXPECT_DOUBLE_EQ(0.957, c.Z_gain_spinbox->value());
	EXPECT_EQ(10, c.X_gain_slider->value());
	// Gain sliders count tenths and cut off the rest: 0.976 gives 9.
	EXPECT_EQ(9, c.Y_gain_slider->value());
	EXPECT_EQ(9, c.Z_gain_slider->value());
	EXPECT_EQ(10, c.master_gain_slider->value());
	// The expected colour agrees with each gain divided by the largest: 0.976 / 1.088 * 256 =
	// 229.6, cut to 229, and the full 256 held at 255.
	EXPECT_EQ("border: 1px solid rgb(80, 80, 80); background-color: rgb(255, 229, 225);", c.buttonColor->styleSheet());
	QtTestEnvironment::saveGrab(c, "LayerControl");
}

TEST(LayerControl, GetXmlTable)
{
	struct Case
	{
		bool enabled;
		int page;
		double temp, temp_gain;
		double r, g, b, gain;
		const char* expected;
	};
	// In the temperature rows the middle number equals temp_gain, and the zero RGB gains show that
	// the other tab's values are ignored. In the RGB rows pure red gives the red column of the
	// sRGB to XYZ matrix. The default gains agree with a power of 2.2 applied first: 1.2039 *
	// 0.41246 + 0.9480 * 0.35758 + 0.9078 * 0.18044 = 0.9993.
	const Case cases[] = {
	    {false, 0, 6500, 1, 1.088, 0.976, 0.957, 1, "0.00000 0.00000 0.00000"},
	    {false, 1, 6500, 1, 1.088, 0.976, 0.957, 1, "0.00000 0.00000 0.00000"},
	    {true, 1, 6500, 1, 0, 0, 0, 1, "0.96723 1.00000 1.11544"},
	    {true, 1, 1000, 2, 0, 0, 0, 1, "3.75052 2.00000 0.01672"},
	    {true, 1, 10000, 1, 0, 0, 0, 1, "0.97130 1.00000 1.48604"},
	    {true, 0, 6500, 1, 1.088, 0.976, 0.957, 1, "0.99932 0.99949 0.99898"},
	    {true, 0, 6500, 1, 1, 0, 0, 1, "0.41246 0.21267 0.01933"},
	    {true, 0, 6500, 1, 0, 0, 0, 1, "0.00000 0.00000 0.00000"},
	};
	for(const Case& k : cases)
	{
		LayerControl c;
		c.enabled_checkbox->setChecked(k.enabled);
		c.LayerGroup->setCurrentIndex(k.page);
		c.temp_spinbox->setValue(k.temp);
		c.temp_gain_spinbox->setValue(k.temp_gain);
		c.X_gain_spinbox->setValue(k.r);
		c.Y_gain_spinbox->setValue(k.g);
		c.Z_gain_spinbox->setValue(k.b);
		c.master_gain_spinbox->setValue(k.gain);
		EXPECT_EQ(k.expected, scale(c)) << k.expected;
	}
}

TEST(LayerControl, SlidersAndSpinsFollowEachOther)
{
	LayerControl c;
	c.master_gain_spinbox->setValue(25);
	// 25 would need position 250, beyond the slider's end at 100.
	EXPECT_EQ(100, c.master_gain_slider->value());
	c.master_gain_slider->setValue(37);
	EXPECT_DOUBLE_EQ(3.7, c.master_gain_spinbox->value());
	c.temp_slider->setValue(4200);
	EXPECT_EQ(4200.0, c.temp_spinbox->value());
	c.temp_spinbox->setValue(7777);
	EXPECT_EQ(7777, c.temp_slider->value());
	c.X_gain_slider->setValue(0);
	c.Y_gain_slider->setValue(0);
	c.Z_gain_slider->setValue(0);
	EXPECT_EQ("border: 1px solid rgb(80, 80, 80); background-color: rgb(0, 0, 0);", c.buttonColor->styleSheet());

	c.resetBlackbody();
	EXPECT_EQ(6500.0, c.temp_spinbox->value());
	EXPECT_EQ(1.0, c.temp_gain_spinbox->value());
}

TEST(LayerControl, PickingAndCancellingAColour)
{
	LayerControl::setColourPicker(scriptedPicker);
	LayerControl c;
	picked_colour = QColor(255, 128, 0);
	c.buttonColor->click();
	// 255 / 256 = 0.99609, held to three decimals. The slider then drops to 9 but must not write
	// 0.9 back into the box.
	EXPECT_DOUBLE_EQ(0.996, c.X_gain_spinbox->value());
	EXPECT_DOUBLE_EQ(0.5, c.Y_gain_spinbox->value());
	EXPECT_DOUBLE_EQ(0.0, c.Z_gain_spinbox->value());
	EXPECT_EQ(9, c.X_gain_slider->value());
	EXPECT_EQ(5, c.Y_gain_slider->value());
	EXPECT_EQ(0, c.Z_gain_slider->value());
	EXPECT_EQ("border: 1px solid rgb(80, 80, 80); background-color: rgb(255, 128, 0);", c.buttonColor->styleSheet());

	const std::string before = c.getXml();
	picked_colour = QColor(); // cancelled
	c.buttonColor->click();
	EXPECT_EQ(before, c.getXml());
	EXPECT_DOUBLE_EQ(0.996, c.X_gain_spinbox->value());
	// The picker is static, so leaving it set would reach later tests.
	LayerControl::setColourPicker(nullptr);
}

TEST(LayerControl, Minimising)
{
	LayerControl c;
	c.show();
	c.minimizeButton->click();
	EXPECT_EQ(20, c.maximumHeight());
	EXPECT_TRUE(c.LayerGroup->isHidden());
	c.minimizeButton->click();
	EXPECT_EQ(171, c.maximumHeight());
	EXPECT_FALSE(c.LayerGroup->isHidden());
}
