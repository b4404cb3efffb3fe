package tuvra;

import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Files;
import java.nio.file.StandardCopyOption;

/** Loads libjtuvra once per JVM. */
final class NativeLibrary {
    private static boolean loaded;

    private NativeLibrary() {}

    /**
     * Loads the library from the first place there is one, in the order the package's
     * documentation gives: {@code tuvra.library}, {@code java.library.path}, the jar.
     */
    static synchronized void load() {
        if (loaded) {
            return;
        }
        String path = System.getProperty("tuvra.library");
        if (path != null && !path.isEmpty()) {
            System.load(path);
        } else if (onLibraryPath() || !loadFromJar()) {
            System.loadLibrary("jtuvra");
        }
        loaded = true;
    }

    private static boolean onLibraryPath() {
        String name = System.mapLibraryName("jtuvra");
        for (String folder : System.getProperty("java.library.path", "").split(File.pathSeparator)) {
            if (!folder.isEmpty() && new File(folder, name).isFile()) {
                return true;
            }
        }
        return false;
    }

    /** Loads the jar's library for this machine; false when the jar has none. */
    private static boolean loadFromJar() {
        String resource = "native/linux-" + System.getProperty("os.arch") + "/"
                + System.mapLibraryName("jtuvra");
        InputStream in = NativeLibrary.class.getResourceAsStream(resource);
        if (in == null) {
            return false;
        }
        File copy = null;
        try {
            try {
                copy = File.createTempFile("libjtuvra", ".so");
                Files.copy(in, copy.toPath(), StandardCopyOption.REPLACE_EXISTING);
            } finally {
                in.close();
            }
            // Once loaded, the mapping needs no file: nothing is left behind, even after a kill.
            System.load(copy.getAbsolutePath());
        } catch (IOException e) {
            UnsatisfiedLinkError error = new UnsatisfiedLinkError(
                    "cannot copy the jar's " + resource + " to a temporary file: " + e.getMessage());
            error.initCause(e);
            throw error;
        } finally {
            if (copy != null && !copy.delete()) {
                copy.deleteOnExit();
            }
        }
        return true;
    }
}
