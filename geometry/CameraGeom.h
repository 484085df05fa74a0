#pragma once

// A placeholder base for camera shapes; holds nothing.
class CameraGeom
{
public:
	virtual ~CameraGeom() {}
};
