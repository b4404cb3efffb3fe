package tuvra.sim;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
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
        assertEquals("/nonexistent.json: cannot read the world file", e.getMessage());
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
