// Live edits of a running render and meshes handed in from outside the scene file.
#include "geometry/RayMesh.h"
#include "render/TavrinDriver.h"
#include "render/TavrinDriverExcep.h"
#include "scene/SceneLoader.h"
#include "scene/SceneLoaderExcep.h"
#include "spectral/ColourSpaceConverter.h"
#include "utils/TinyXmlWrapper.h"

#include <tinyxml.h>

// Changes the settings of a running render from one XML element, whose root name selects what is
// replaced. The new values reach the pictures when savePictures next passes the settings to the
// tone mapping and writers. Parse errors and unknown root names leave as TavrinDriverExcep.
void TavrinDriver::updateXMLElement(const std::string& xml)
{
	TiXmlDocument doc;
	doc.Parse(xml.c_str());
	if(doc.Error())
		throw TavrinDriverExcep("XML Parse failed.");
	const TiXmlElement* root = doc.RootElement();
	if(!root)
		throw TavrinDriverExcep("XML Parse failed - no root element");

	const std::string name = root->Value();
	try
	{
		if(name == "tonemapping")
		{
			settings.tone_mapper = SceneLoader::parseToneMapping(root, base_dir, *this);
		}
		else if(name == "layer_controls")
		{
			settings.layers = SceneLoader::parseLayerControls(root, *this);
		}
		else if(name == "aperture_diffraction")
		{
			settings.aperture_diffraction = SceneLoader::parseBool(*root, "enabled");
		}
		else if(name == "white_point")
		{
			const TiXmlElement* coords = SceneLoader::getChildElement(root, "chromaticity_coordinates");
			const float x = SceneLoader::parseFloat(*coords, "x");
			const float y = SceneLoader::parseFloat(*coords, "y");
			try
			{
				// The constructor can refuse the coordinates by throwing. The assignment then does
				// not happen and the previous converter stays in use.
				settings.colour_space_converter = Reference<ColourSpaceConverter>(new ColourSpaceConverter(x, y));
			}
			catch(const ColourSpaceConverterExcep& e)
			{
				throw TavrinDriverExcep(e.what());
			}
		}
		else if(name == "renderer_settings")
		{
			// Each child is optional, and an absent one keeps its current value. They are applied
			// one by one, so if a later child fails to parse, the earlier ones have already taken
			// effect.
			if(root->FirstChildElement("image_save_period"))
				settings.image_save_period = SceneLoader::parseDouble(*root, "image_save_period");
			if(root->FirstChildElement("save_tvi"))
				settings.save_tvi = SceneLoader::parseBool(*root, "save_tvi");
			if(root->FirstChildElement("info_overlay"))
				settings.info_overlay = SceneLoader::parseBool(*root, "info_overlay");
			if(root->FirstChildElement("watermark"))
				settings.watermark = SceneLoader::parseBool(*root, "watermark");
		}
		else
		{
			throw TavrinDriverExcep("Unknown element '" + name + "'");
		}
	}
	catch(const SceneLoaderExcep& e)
	{
		throw TavrinDriverExcep(e.what());
	}
	catch(const TinyXMLWrapperExcep& e)
	{
		throw TavrinDriverExcep("TinyXmlWrapper: " + e.what());
	}
}

void TavrinDriver::handleMesh(RayMesh* mesh)
{
	// The mesh is put into a reference before the insertion, so ref holds it throughout the call,
	// also when insertGeometry throws.
	const AlignedRef<Geometry, 16> ref(mesh);
	try
	{
		scene_loader->insertGeometry(ref);
	}
	catch(const SceneLoaderExcep& e)
	{
		throw TavrinDriverExcep(e.what());
	}
}
