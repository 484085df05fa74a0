/*
 * Keeps a Histogram 150 rows high and shows its image in a child label. The label holds a pixmap
 * made from the image, so each change of the histogram needs a new setPixmap().
 */
#include "qt/HistogramWidget.h"

#include <QLabel>
#include <QPixmap>

HistogramWidget::HistogramWidget(QWidget* parent)
    : QWidget(parent)
    , label(nullptr)
    , histogram(150)
{
	resize(256, 150);
	setVisible(true);
	label = new QLabel(this);
	label->setObjectName("histogramLabel");
	label->resize(256, 150);
	label->setPixmap(QPixmap::fromImage(histogram.image));
}

void HistogramWidget::update(const unsigned char* data, unsigned int num_bytes)
{
	histogram.update(data, num_bytes);
	label->setPixmap(QPixmap::fromImage(histogram.image));
}

void HistogramWidget::clear()
{
	histogram = Histogram(histogram.height);
	label->setPixmap(QPixmap::fromImage(histogram.image));
}
