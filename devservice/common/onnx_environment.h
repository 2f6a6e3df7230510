// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <memory>

#include <QString>

#include <onnxruntime_cxx_api.h>

// The one onnxruntime environment of the service, with one pool of threads that
// every loaded model shares, so that the service's CPU use is bounded by one
// number however many models and sessions run.
class OnnxEnvironment {
public:
	// Sets the pool's size; takes effect only before the first instance() call.
	static void configure(int threads);
	static OnnxEnvironment &instance();

	Ort::Env &env() { return environment; }
	// Options for a new session on the shared pool.
	Ort::SessionOptions sessionOptions() const;
	// Opens a model file; empty, with the reason in error, when it cannot.
	std::unique_ptr<Ort::Session> open(const QString &path, QString *error);
	int threads() const { return poolThreads; }

private:
	explicit OnnxEnvironment(int threads);
	static Ort::ThreadingOptions threadingOptions(int threads);

	int poolThreads;
	Ort::Env environment;
};
