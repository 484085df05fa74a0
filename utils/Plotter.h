#pragma once

#include "utils/Array2d.h"
#include "utils/Vec2.h"
#include "utils/Vec3.h"

#include <string>
#include <vector>

// Line graphs and contour surfaces drawn by gnuplot into a PNG picture. The data and the script go into a
// private temporary folder (mkdtemp, files created exclusively), which is removed afterwards; every text
// enters the script as a single-quoted string, and gnuplot is run without a shell. When gnuplot is not
// installed no picture is made; nothing is reported either way.
class Plotter
{
public:
	struct DataSet
	{
		std::string title;
		std::vector<Vec2<float>> points;
	};

	struct PlotOptions
	{
		int width;
		int height;
	};

	Plotter() {}
	~Plotter() {}

	// Draws each data set as one curve.
	static void plot(const std::string& output_path, const std::string& title, const std::string& xlabel,
	                 const std::string& ylabel, const std::vector<DataSet>& data_sets);

	// Draws a grid of points (x, y, z) as a surface with contour lines.
	static void plot3D(const std::string& output_path, const std::string& title, const std::string& xlabel,
	                   const std::string& ylabel, const std::string& data_title, const Array2d<Vec3<float>>& points,
	                   PlotOptions options);

	// Write the data files and the script of plot / plot3D into folder, which must be private to the caller;
	// files that already exist are not touched. Return the script's path.
	static std::string writePlotFiles(const std::string& folder, const std::string& output_path,
	                                  const std::string& title, const std::string& xlabel, const std::string& ylabel,
	                                  const std::vector<DataSet>& data_sets);
	static std::string writePlot3DFiles(const std::string& folder, const std::string& output_path,
	                                    const std::string& title, const std::string& xlabel, const std::string& ylabel,
	                                    const std::string& data_title, const Array2d<Vec3<float>>& points,
	                                    PlotOptions options);

	// s as a gnuplot single-quoted string: ' doubled, line breaks (which would end the command) as spaces.
	static std::string quote(const std::string& s);
};
