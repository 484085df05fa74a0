#pragma once

#include "qt/Histogram.h"

#include <QWidget>

class QLabel;

// Shows the histogram picture (256 x 150) of the picture on screen in a child label.
class HistogramWidget : public QWidget
{
public:
	explicit HistogramWidget(QWidget* parent = nullptr);

	// Redraws from an 8-bit RGB buffer; a null buffer or zero count keeps the previous picture.
	void update(const unsigned char* data, unsigned int num_bytes);
	using QWidget::update;
	// Back to the empty histogram of no picture.
	void clear();

	const Histogram& getHistogram() const { return histogram; }
	QLabel* getLabel() const { return label; }

private:
	QLabel* label;
	Histogram histogram;
};
