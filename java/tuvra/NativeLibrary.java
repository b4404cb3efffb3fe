package tuvra;

/** Loads libjtuvra once per JVM. */
final class NativeLibrary {
    private static boolean loaded;

    private NativeLibrary() {}

    /**
     * Loads the file named by the system property {@code tuvra.library} when it is set, else
     * {@code libjtuvra.so} from {@code java.library.path}.
     */
    static synchronized void load() {
        if (loaded) {
            return;
        }
        String path = System.getProperty("tuvra.library");
        if (path != null && !path.isEmpty()) {
            System.load(path);
        } else {
            System.loadLibrary("jtuvra");
        }
        loaded = true;
    }
}
