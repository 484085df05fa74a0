#pragma once

#include "ui_UpdatingImageFrame.h"

#include <QFrame>

// The "Updating Image..." badge shown over the picture while a new picture is awaited.
class UpdatingImageFrame : public QFrame, public Ui_UpdatingImageFrame
{
public:
	explicit UpdatingImageFrame(QWidget* parent);
};
