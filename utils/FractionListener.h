#pragma once

// Receives the progress of a long socket transfer.
class FractionListener
{
public:
	virtual ~FractionListener() {}

	// The fraction of the operation's bytes done so far, from just above 0 to 1.
	virtual void setFraction(float fraction) = 0;
};
