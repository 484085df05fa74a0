/*
 * Keeps six spin boxes and six sliders in step and turns the chosen page into a CIE XYZ scale. The
 * spin boxes hold the values that count: getXml() and updateColorButton() read the numbers from
 * them, not from the sliders. A change on one side is copied to its partner with the partner's
 * signals blocked, so it does not come back. The R, G and B gains are gamma-encoded: getXml()
 * raises them to 2.2 and resetRGB() applies the inverse power.
 */
#include "qt/LayerControl.h"

#include "utils/StringUtils.h"

#include <QColorDialog>
#include <QSignalBlocker>
#include <algorithm>
#include <cmath>

namespace
{

// Each row holds X/Y and Z/Y for one temperature; getXml() spreads the 256 rows evenly over 1000
// to 10000.
const float blackbody_table[256][2] = {
#include "qt/BlackbodyTable.inc"
};

// sRGB (D65) to CIE XYZ.
const float rgb_to_xyz[3][3] = {
    {0.4124564f, 0.3575761f, 0.1804375f}, {0.2126729f, 0.7151522f, 0.0721750f}, {0.0193339f, 0.1191920f, 0.9503041f}};

QColor defaultPicker(const QColor& initial, QWidget* parent, const QString& title)
{
	return QColorDialog::getColor(initial, parent, title);
}

// One picker serves all LayerControl objects.
QColor (*colour_picker)(const QColor&, QWidget*, const QString&) = defaultPicker;

} // namespace

void LayerControl::setColourPicker(QColor (*picker)(const QColor&, QWidget*, const QString&))
{
	colour_picker = picker ? picker : defaultPicker;
}

LayerControl::LayerControl(QWidget* parent)
    : QWidget(parent)
{
	setupUi(this);
	LayerGroup->setTabText(0, tr("RGB"));
	LayerGroup->setTabText(1, tr("Temp."));

	connect(buttonColor, &QPushButton::clicked, this, &LayerControl::onButtonClicked);
	QDoubleSpinBox* spins[] = {X_gain_spinbox,      Y_gain_spinbox, Z_gain_spinbox,
	                           master_gain_spinbox, temp_spinbox,   temp_gain_spinbox};
	for(QDoubleSpinBox* s : spins)
		connect(s, &QDoubleSpinBox::valueChanged, this, &LayerControl::onSpinChanged);
	QSlider* sliders[] = {X_gain_slider,      Y_gain_slider, Z_gain_slider,
	                      master_gain_slider, temp_slider,   temp_gain_slider};
	for(QSlider* s : sliders)
		connect(s, &QSlider::valueChanged, this, &LayerControl::onSliderChanged);
	connect(minimizeButton, &QCheckBox::clicked, this, &LayerControl::onMinimizeClicked);

	// These run after the connections, so a value that changes here moves its slider too.
	resetRGB();
	temp_gain_spinbox->setValue(1.0);
	temp_spinbox->setValue(6500.0);
	updateColorButton();
}

void LayerControl::onSpinChanged()
{
	QObject* s = sender();
	// Both arrays must list the pairs in the same order, with the temperature last: index 5 is
	// converted differently below.
	QDoubleSpinBox* spins[] = {X_gain_spinbox,      Y_gain_spinbox,    Z_gain_spinbox,
	                           master_gain_spinbox, temp_gain_spinbox, temp_spinbox};
	QSlider* sliders[] = {X_gain_slider,      Y_gain_slider,    Z_gain_slider,
	                      master_gain_slider, temp_gain_slider, temp_slider};
	for(int i = 0; i < 6; ++i)
	{
		if(s != spins[i])
			continue;
		// Unblocked, the slider would write its coarser value back: 1.27 moves it to 12, which
		// would return 1.2.
		const QSignalBlocker block(sliders[i]);
		const double v = spins[i]->value();
		// Gain sliders count tenths; the temperature slider has the spin box's own unit.
		sliders[i]->setValue(i == 5 ? (int)v : (int)(v * 10.0));
	}
	updateColorButton();
}

void LayerControl::onSliderChanged()
{
	QObject* s = sender();
	QDoubleSpinBox* spins[] = {X_gain_spinbox,      Y_gain_spinbox,    Z_gain_spinbox,
	                           master_gain_spinbox, temp_gain_spinbox, temp_spinbox};
	QSlider* sliders[] = {X_gain_slider,      Y_gain_slider,    Z_gain_slider,
	                      master_gain_slider, temp_gain_slider, temp_slider};
	for(int i = 0; i < 6; ++i)
	{
		if(s != sliders[i])
			continue;
		const QSignalBlocker block(spins[i]);
		const int v = sliders[i]->value();
		spins[i]->setValue(i == 5 ? (double)v : (double)((float)v / 10.0f));
	}
	updateColorButton();
}

void LayerControl::updateColorButton()
{
	const float rgb[3] = {(float)X_gain_spinbox->value(), (float)Y_gain_spinbox->value(),
	                      (float)Z_gain_spinbox->value()};
	const float m = std::max({rgb[0], rgb[1], rgb[2]});
	int c[3] = {0, 0, 0};
	// The colour is scaled so that its largest part is full: gains 1, 0.5 and 0.25 give 255 (256
	// clamped), 128 and 64. All-zero gains skip the division and show black.
	if(m > 0.0f)
		for(int i = 0; i < 3; ++i)
			c[i] = std::clamp((int)((double)(rgb[i] / m) * 256.0), 0, 255);
	buttonColor->setStyleSheet(
	    QString("border: 1px solid rgb(80, 80, 80); background-color: rgb(%1, %2, %3);").arg(c[0]).arg(c[1]).arg(c[2]));
}

void LayerControl::onButtonClicked()
{
	const QColor c = colour_picker(QColor(255, 255, 255), this, tr("Pick Colour"));
	if(!c.isValid())
		return; // cancelled: keep the layer's values
	const int comps[3] = {c.red(), c.green(), c.blue()};
	QDoubleSpinBox* spins[] = {X_gain_spinbox, Y_gain_spinbox, Z_gain_spinbox};
	QSlider* sliders[] = {X_gain_slider, Y_gain_slider, Z_gain_slider};
	for(int i = 0; i < 3; ++i)
		spins[i]->setValue(comps[i] / 256.0);
	for(int i = 0; i < 3; ++i)
		sliders[i]->setValue((int)(comps[i] / 256.0 * 10.0));
	updateColorButton();
}

// Sets the gains whose XYZ is (1, 1, 1): each linear gain is the sum of one row of the inverse
// matrix. The results are about 1.09, 0.98 and 0.96.
void LayerControl::resetRGB()
{
	master_gain_spinbox->setValue(1.0);

	const float(&m)[3][3] = rgb_to_xyz;
	float cof[3][3];
	for(int r = 0; r < 3; ++r)
		for(int c = 0; c < 3; ++c)
		{
			const int r0 = (r + 1) % 3, r1 = (r + 2) % 3, c0 = (c + 1) % 3, c1 = (c + 2) % 3;
			// Cyclic minors carry the (-1)^(r+c) sign themselves.
			cof[r][c] = m[r0][c0] * m[r1][c1] - m[r0][c1] * m[r1][c0];
		}
	// This is 1 / det of rgb_to_xyz and must change with that matrix.
	const float inv_det = 4.8292236f;
	QDoubleSpinBox* spins[] = {X_gain_spinbox, Y_gain_spinbox, Z_gain_spinbox};
	for(int r = 0; r < 3; ++r)
	{
		float sum = 0.0f;
		for(int c = 0; c < 3; ++c)
			sum += cof[c][r] * inv_det; // inverse = transposed cofactors / det
		// The power 1 / 2.2 undoes the one in getXml().
		spins[r]->setValue(std::pow((double)sum, 0.45454545454545));
	}
	updateColorButton();
}

void LayerControl::resetBlackbody()
{
	// Only the spin boxes are set; onSpinChanged() moves the sliders.
	temp_gain_spinbox->setValue(1.0);
	temp_spinbox->setValue(6500.0);
}

void LayerControl::onMinimizeClicked()
{
	if(minimizeButton->isChecked())
	{
		// 16777215 is Qt's value for no limit, so just the height is bounded.
		setMaximumSize(16777215, 20);
		LayerGroup->hide();
	}
	else
	{
		setMaximumSize(16777215, 171);
		LayerGroup->show();
	}
}

std::string LayerControl::getXml() const
{
	double xyz[3] = {0.0, 0.0, 0.0};
	if(enabled_checkbox->isChecked())
	{
		if(LayerGroup->currentIndex() == 0)
		{
			const float rgb[3] = {(float)std::pow(X_gain_spinbox->value(), 2.2),
			                      (float)std::pow(Y_gain_spinbox->value(), 2.2),
			                      (float)std::pow(Z_gain_spinbox->value(), 2.2)};
			const double gain = master_gain_spinbox->value();
			for(int r = 0; r < 3; ++r)
			{
				// The master gain is applied after the gamma and so is linear: doubling it doubles
				// XYZ, while doubling a colour gain multiplies its share by about 4.59.
				const float v = (rgb_to_xyz[r][0] * rgb[0] + rgb_to_xyz[r][1] * rgb[1]) + rgb_to_xyz[r][2] * rgb[2];
				xyz[r] = (double)v * gain;
			}
		}
		else
		{
			const double g = temp_gain_spinbox->value();
			// 6500 gives p = 155.83, so rows 155 and 156 are mixed with weights 0.17 and 0.83. A
			// whole p has lo == hi and f = 0. Above 10000 both rows are 255 and the weights still
			// sum to 1, which gives the last row. The temperature must not be below 1000, as just
			// the upper end is clamped.
			const double p = (temp_spinbox->value() - 1000.0) / 9000.0 * 255.0;
			const int lo = std::min((int)std::floor(p), 255);
			const int hi = std::min((int)std::ceil(p), 255);
			const double f = p - lo;
			const float x_y = (float)((1.0 - f) * blackbody_table[lo][0] + f * blackbody_table[hi][0]);
			const float z_y = (float)((1.0 - f) * blackbody_table[lo][1] + f * blackbody_table[hi][1]);
			// The rows are relative to Y = 1, so the gain itself becomes Y.
			xyz[0] = x_y * g;
			xyz[1] = g;
			xyz[2] = z_y * g;
		}
	}
	return "<layer_control><scale>" + doubleToString(xyz[0], 5) + " " + doubleToString(xyz[1], 5) + " " +
	       doubleToString(xyz[2], 5) + "</scale></layer_control>";
}
