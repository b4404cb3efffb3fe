package tuvra.sim;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.AbstractMap;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.function.Executable;
import tuvra.Tuvra;
import tuvra.TuvraException;

/** The test API against the simulated board in this JVM, each test from the arena's start. */
class SimulationTest {
    private Simulation sim;
    private Tuvra robot;

    @BeforeEach
    void start() {
        sim = Simulation.start(System.getenv("TUVRA_WORLD"), 1, null);
        robot = Tuvra.open();
    }

    @AfterEach
    void stop() {
        robot.close();
    }

    @Test
    void eachCommandIsTenMillisecondsOfDeterministicTime() {
        double before = sim.time();
        for (int i = 0; i < 50; i++) {
            robot.getBatteryCharge();
        }
        assertEquals(0.5, sim.time() - before, 1e-9);
    }

    @Test
    void theRobotGoesWhereItIsPlacedAndDrivesFromThere() {
        sim.placeRobot(new Pose(0.2, -0.3, Math.PI / 2));
        Pose placed = sim.robotPose();
        assertEquals(0.2, placed.x, 1e-5);
        assertEquals(Math.PI / 2, placed.heading, 1e-5);
        robot.setSpeed(200, 200);
        for (int i = 0; i < 100; i++) {
            robot.getLeftMotorSpeed();
        }
        Pose moved = sim.robotPose();
        assertEquals(0.2, moved.x, 1e-3);
        assertTrue(moved.y > -0.3 + 0.1, "drove along its heading: " + moved);
    }

    @Test
    void addedAndMovedObjectsAreWhereTheSensorsSeeThem() {
        int before = sim.objectCount();
        Pose at = sim.robotPose();
        int ball = sim.addBall(at.x + 1, at.y, 0.05, 0xff0000);
        assertEquals(before, ball);
        assertEquals(before + 1, sim.objectCount());
        sim.setNoise(false);
        int far = robot.readProximitySensors().leftSensors[0];
        // Just ahead of the first left sensor, which looks 10 degrees to the left.
        double a = at.heading + Math.toRadians(10);
        sim.moveObject(ball, new Pose(at.x + 0.23 * Math.cos(a), at.y + 0.23 * Math.sin(a), 0));
        assertEquals(at.x + 0.23 * Math.cos(a), sim.objectPose(ball).x, 1e-5);
        int near = robot.readProximitySensors().leftSensors[0];
        assertTrue(near > far + 100, "near " + near + ", far " + far);
        assertThrows(IndexOutOfBoundsException.class, () -> sim.objectPose(99));
    }

    @Test
    void aFixedBoxStopsTheRobot() {
        Pose at = sim.robotPose();
        assertEquals(-1, sim.addBox(at.x + 0.3, at.y, 0.1, 0.5, 0.2, 0, 0x808080, false));
        robot.setSpeed(300, 300);
        for (int i = 0; i < 200; i++) {
            robot.getLeftMotorSpeed();
        }
        assertTrue(sim.touchingSomethingFixed());
        assertTrue(sim.robotPose().x < at.x + 0.3 - 0.05 - 0.15 + 0.01);
    }

    @Test
    void aLateReplyFailsOneReadAndArrivesWithTheNext() {
        sim.lateReply();
        assertThrows(TuvraException.class, () -> robot.getBatteryCharge());
        // The late line is told from the replies that follow it.
        assertEquals(1500, robot.getBatteryCharge());
        assertEquals(0, robot.getLeftMotorSpeed());
    }

    @Test
    void theSameSeedGivesTheSameNoisyReadings() {
        int[] first = robot.readProximitySensors().leftSensors.clone();
        sim = Simulation.start(System.getenv("TUVRA_WORLD"), 1, null);
        assertEquals(java.util.Arrays.toString(first),
                java.util.Arrays.toString(robot.readProximitySensors().leftSensors));
        sim = Simulation.start(System.getenv("TUVRA_WORLD"), 2, null);
        assertFalse(java.util.Arrays.equals(first, robot.readProximitySensors().leftSensors));
    }

    @Test
    void aWorldFileThatCannotBeReadIsNamed() {
        IllegalArgumentException e = assertThrows(IllegalArgumentException.class,
                () -> Simulation.start("/nonexistent.json", 1, null));
        assertEquals("/nonexistent.json: cannot read the world file: No such file or directory",
                e.getMessage());
    }

    @Test
    void argumentsOutOfRangeAreRefusedByNameAndTheWorldRunsOn() {
        Pose at = sim.robotPose();
        int objects = sim.objectCount();
        String coordinate = "expected a number from -1000 to 1000, not ";
        String size = "expected a number from 0.001 to 1000, not ";
        List<Map.Entry<String, Executable>> calls = Arrays.asList(
                refused("width: " + size + "0", () -> sim.addBox(1, 0, 0, 0.2, 0.2, 0, 0, true)),
                refused("depth: " + size + "0", () -> sim.addBox(1, 0, 0.2, 0, 0.2, 0, 0, false)),
                refused("height: " + size + "-1",
                        () -> sim.addBox(1, 0, 0.2, 0.2, -1, 0, 0, false)),
                refused("width: " + size + "nan",
                        () -> sim.addBox(1, 0, Double.NaN, 0.2, 0.2, 0, 0, false)),
                refused("x: " + coordinate + "nan", () -> sim.addBall(Double.NaN, 0, 0.05, 0)),
                refused("y: " + coordinate + "1e+39", () -> sim.addBall(0, 1e39, 0.05, 0)),
                refused("radius: " + size + "0", () -> sim.addBall(1, 0, 0, 0)),
                refused("x: " + coordinate + "nan",
                        () -> sim.placeRobot(new Pose(Double.NaN, 0, 0))),
                refused("heading: expected a number from -62.83185307179586 to 62.83185307179586,"
                                + " not nan",
                        () -> sim.moveObject(0, new Pose(0, 0, Double.NaN))),
                refused("x: " + coordinate + "-inf",
                        () -> sim.moveObject(0, new Pose(Double.NEGATIVE_INFINITY, 0, 0))));
        for (Map.Entry<String, Executable> call : calls) {
            assertEquals(call.getKey(),
                    assertThrows(IllegalArgumentException.class, call.getValue()).getMessage());
        }
        assertEquals(at.x, sim.robotPose().x, 1e-9);
        assertEquals(objects, sim.objectCount());
        assertEquals(0, robot.getLeftMotorSpeed());
    }

    private static Map.Entry<String, Executable> refused(String message, Executable call) {
        return new AbstractMap.SimpleEntry<>(message, call);
    }

    @Test
    void aBallBeyondTheThirtySecondObjectIsRefusedForWantOfRoom() {
        while (sim.objectCount() < 32) {
            sim.addBall(-1 + 0.06 * sim.objectCount(), -0.8, 0.02, 0xffffff);
        }
        IllegalStateException e =
                assertThrows(IllegalStateException.class, () -> sim.addBall(0, -0.5, 0.02, 0));
        assertEquals("no room: at most 32 balls and movable boxes", e.getMessage());
        assertEquals(-1, sim.addBox(0, -0.5, 0.1, 0.1, 0.1, 0, 0, false));
    }

    @Test
    void aWorldThatOnceAbortedTheJvmIsRefusedWithWhatAndWhere() throws IOException {
        String[][] worlds = {
            {"{\"start\": {\"x\": 1e39}}",
                "start.x: expected a number from -1000 to 1000, not 1e+39"},
            {"{\"boxes\": [{\"size\": [1e-6, 0.2, 0.2], \"movable\": true}]}",
                "boxes[0].size[0]: expected a number from 0.001 to 1000, not 1e-06"},
            {"{\"robot\": {\"metresPerSecondPerUnit\": 1e300}}",
                "robot.metresPerSecondPerUnit: expected a number from 1e-06 to 1, not 1e+300"},
            {"{\"walls\": [{\"from\": [-1, 0], \"to\": [1, 0]}], \"start\": {\"y\": 0.1}}",
                "start: the robot starts inside walls[0]"},
        };
        Path file = Files.createTempFile("world", ".json");
        try {
            for (String[] w : worlds) {
                Files.write(file, w[0].getBytes(StandardCharsets.UTF_8));
                IllegalArgumentException e = assertThrows(IllegalArgumentException.class,
                        () -> Simulation.start(file.toString(), 1, null));
                assertEquals(file + ": " + w[1], e.getMessage());
            }
        } finally {
            Files.delete(file);
        }
        // The world that ran before runs on.
        robot.setSpeed(100, 100);
        assertEquals(100, robot.getLeftMotorSpeed());
        assertTrue(Double.isFinite(sim.robotPose().x));
    }

    @Test
    void noWorldFileNamedSaysHowToNameOne() {
        for (String name : new String[] {null, ""}) {
            IllegalArgumentException e = assertThrows(IllegalArgumentException.class,
                    () -> Simulation.start(name, 1, null));
            assertEquals("no world file named: give a file, such as the one TUVRA_WORLD names ("
                    + System.getenv("TUVRA_WORLD") + ")", e.getMessage());
        }
    }
}
